#pragma once
// Records stored in files: whole byte records read and written with explicit little-endian
// offsets. A text field's length byte is never trusted beyond the field's capacity.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace module {

inline int16_t GetInt16(const uint8_t* b, int at) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
}
inline void SetInt16(uint8_t* b, int at, int16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}
inline int32_t GetInt32(const uint8_t* b, int at) {
  uint32_t v = static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
               (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  return static_cast<int32_t>(v);
}
inline void SetInt32(uint8_t* b, int at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}
// A length-prefixed text whose field ends before offset end: at most end - at - 1 characters.
inline std::string GetText(const uint8_t* b, int at, int end) {
  int capacity = end - at - 1;
  int length = b[at] < capacity ? b[at] : capacity;
  return std::string(reinterpret_cast<const char*>(b + at + 1), static_cast<size_t>(length));
}

// A text of at most end - at - 1 characters written into such a field behind its length
// byte; the field's bytes beyond the text keep what they held.
inline void SetText(uint8_t* b, int at, int end, const std::string& text) {
  const size_t capacity = static_cast<size_t>(end - at - 1);
  const size_t length = text.size() < capacity ? text.size() : capacity;
  b[at] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < length; ++i) b[at + 1 + static_cast<int>(i)] = static_cast<uint8_t>(text[i]);
}

// One 236-byte record of VORN's PLAYER.DAT.
struct PlayerRecord {
  static constexpr int kSize = 236;
  // Where each field starts; a text field ends where the next field starts.
  static constexpr int kName = 0;
  static constexpr int kHitPoints = 72;
  static constexpr int kMaxHitPoints = 78;
  static constexpr int kWeapon = 82;
  static constexpr int kForestFights = 105;
  static constexpr int kPlayerFights = 107;
  static constexpr int kGold = 109;
  static constexpr int kBank = 113;
  static constexpr int kDefence = 117;
  static constexpr int kAttack = 119;
  static constexpr int kCharm = 121;
  static constexpr int kLevel = 127;
  static constexpr int kArmour = 131;
  static constexpr int kGems = 156;
  static constexpr int kExperience = 158;
  static constexpr int kCleanFlag = 170;  // set to 0 by the module's exit steps
  std::array<uint8_t, kSize> bytes{};

  std::string Name() const { return GetText(bytes.data(), kName, kHitPoints); }
  void SetName(const std::string& v) { SetText(bytes.data(), kName, kHitPoints, v); }
  int16_t HitPoints() const { return GetInt16(bytes.data(), kHitPoints); }
  void SetHitPoints(int16_t v) { SetInt16(bytes.data(), kHitPoints, v); }
  int16_t MaxHitPoints() const { return GetInt16(bytes.data(), kMaxHitPoints); }
  void SetMaxHitPoints(int16_t v) { SetInt16(bytes.data(), kMaxHitPoints, v); }
  std::string Weapon() const { return GetText(bytes.data(), kWeapon, kForestFights); }
  void SetWeapon(const std::string& v) { SetText(bytes.data(), kWeapon, kForestFights, v); }
  int16_t ForestFights() const { return GetInt16(bytes.data(), kForestFights); }
  void SetForestFights(int16_t v) { SetInt16(bytes.data(), kForestFights, v); }
  int16_t PlayerFights() const { return GetInt16(bytes.data(), kPlayerFights); }
  void SetPlayerFights(int16_t v) { SetInt16(bytes.data(), kPlayerFights, v); }
  int32_t Gold() const { return GetInt32(bytes.data(), kGold); }
  void SetGold(int32_t v) { SetInt32(bytes.data(), kGold, v); }
  int32_t Bank() const { return GetInt32(bytes.data(), kBank); }
  void SetBank(int32_t v) { SetInt32(bytes.data(), kBank, v); }
  int16_t Defence() const { return GetInt16(bytes.data(), kDefence); }
  void SetDefence(int16_t v) { SetInt16(bytes.data(), kDefence, v); }
  int16_t Attack() const { return GetInt16(bytes.data(), kAttack); }
  void SetAttack(int16_t v) { SetInt16(bytes.data(), kAttack, v); }
  int16_t Charm() const { return GetInt16(bytes.data(), kCharm); }
  void SetCharm(int16_t v) { SetInt16(bytes.data(), kCharm, v); }
  int16_t Level() const { return GetInt16(bytes.data(), kLevel); }
  void SetLevel(int16_t v) { SetInt16(bytes.data(), kLevel, v); }
  std::string Armour() const { return GetText(bytes.data(), kArmour, kGems); }
  void SetArmour(const std::string& v) { SetText(bytes.data(), kArmour, kGems, v); }
  int16_t Gems() const { return GetInt16(bytes.data(), kGems); }
  void SetGems(int16_t v) { SetInt16(bytes.data(), kGems, v); }
  int32_t Experience() const { return GetInt32(bytes.data(), kExperience); }
  void SetExperience(int32_t v) { SetInt32(bytes.data(), kExperience, v); }
  uint8_t CleanFlag() const { return bytes[kCleanFlag]; }
  void SetCleanFlag(uint8_t v) { bytes[kCleanFlag] = v; }
};

// GORVIK.DAT: the once-a-day ledger, 1322 bytes.
struct VisitLedger {
  static constexpr int kSize = 1322;
  static constexpr int kPlayers = 151;
  std::array<uint8_t, kSize> bytes{};

  uint8_t& VisitFlag(int player) { return bytes[static_cast<size_t>(player)]; }
  static constexpr int kGameDay = 1057;
  int32_t GameDay() const { return GetInt32(bytes.data(), kGameDay); }
  void SetGameDay(int32_t v) { SetInt32(bytes.data(), kGameDay, v); }
};

}  // namespace module

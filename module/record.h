/*
 * Keeps file records as raw byte arrays and reads or writes single fields in place at fixed
 * offsets. The free functions convert between bytes and values, and the two record types only name
 * the offsets. Bytes that have no accessor stay as they were loaded, so writing a whole record
 * back preserves them.
 */
#pragma once
// Records stored in files: whole byte records read and written with explicit little-endian
// offsets. A text field's length byte is never trusted beyond the field's capacity.
#include <array>
#include <cstdint>
#include <string>

namespace module {

// The low byte comes first: 0x2C, 0x01 gives 0x012C, which is 300. The casts through uint16_t
// bring back the sign, so 0xFE, 0xFF gives -2.
inline int16_t GetInt16(const uint8_t* b, int at) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
}
inline void SetInt16(uint8_t* b, int at, int16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}
inline int32_t GetInt32(const uint8_t* b, int at) {
  // Each byte is widened to uint32_t before its shift: as a plain int, a top byte of 0x80 or more
  // shifted by 24 would run into the sign bit.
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
  // A name field from 0 to 72 has room for 71 characters, so a length byte of 200 is cut to 71 and
  // the read stays inside the field.
  int length = b[at] < capacity ? b[at] : capacity;
  return std::string(reinterpret_cast<const char*>(b + at + 1), static_cast<size_t>(length));
}

// One 236-byte record of VORN's PLAYER.DAT.
struct PlayerRecord {
  static constexpr int kSize = 236;
  // Starts as all zeros, so a record not yet loaded has empty texts and zero numbers.
  std::array<uint8_t, kSize> bytes{};

  std::string Name() const { return GetText(bytes.data(), 0, 72); }
  int16_t HitPoints() const { return GetInt16(bytes.data(), 72); }
  void SetHitPoints(int16_t v) { SetInt16(bytes.data(), 72, v); }
  int16_t MaxHitPoints() const { return GetInt16(bytes.data(), 78); }
  // The end offset is where the next field begins: 82 to 105 leaves 22 characters after the length
  // byte, and the forest fights follow at 105.
  std::string Weapon() const { return GetText(bytes.data(), 82, 105); }
  int16_t ForestFights() const { return GetInt16(bytes.data(), 105); }
  void SetForestFights(int16_t v) { SetInt16(bytes.data(), 105, v); }
  int16_t PlayerFights() const { return GetInt16(bytes.data(), 107); }
  int32_t Gold() const { return GetInt32(bytes.data(), 109); }
  void SetGold(int32_t v) { SetInt32(bytes.data(), 109, v); }
  int32_t Bank() const { return GetInt32(bytes.data(), 113); }
  int16_t Defence() const { return GetInt16(bytes.data(), 117); }
  int16_t Attack() const { return GetInt16(bytes.data(), 119); }
  int16_t Charm() const { return GetInt16(bytes.data(), 121); }
  int16_t Level() const { return GetInt16(bytes.data(), 127); }
  std::string Armour() const { return GetText(bytes.data(), 131, 156); }
  int16_t Gems() const { return GetInt16(bytes.data(), 156); }
  void SetGems(int16_t v) { SetInt16(bytes.data(), 156, v); }
  int32_t Experience() const { return GetInt32(bytes.data(), 158); }
  void SetExperience(int32_t v) { SetInt32(bytes.data(), 158, v); }
};

// GORVIK.DAT: the once-a-day ledger, 1322 bytes.
struct VisitLedger {
  static constexpr int kSize = 1322;
  static constexpr int kPlayers = 151;
  std::array<uint8_t, kSize> bytes{};

  // Returns a reference into the record, so the same call reads or sets the flag. The player
  // number is the byte offset itself and must be in range, because the array's operator[] does not
  // check it.
  uint8_t& VisitFlag(int player) { return bytes[static_cast<size_t>(player)]; }
  // The offset is odd, which is harmless because the value is put together byte by byte.
  int32_t GameDay() const { return GetInt32(bytes.data(), 1057); }
  void SetGameDay(int32_t v) { SetInt32(bytes.data(), 1057, v); }
};

}  // namespace module

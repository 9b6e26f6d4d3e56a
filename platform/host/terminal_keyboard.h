#pragma once
// The local keyboard: the terminal the program runs in, in raw mode, with what terminals send
// (xterm, the Linux console, VT100 keypad modes) decoded into the keys of a PC keyboard.
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/pc/pc.h"
#include "platform/pc/pc_keys.h"

namespace platform {

// Pure decoder: bytes from the terminal in, PC key codes out (a character, or 0 + scan code).
// A lone ESC becomes 27 once escTimeoutMs have passed without a following byte; the caller
// ticks before feeding bytes that arrive later, so a late byte never joins an old ESC.
class KeyDecoder {
 public:
  static constexpr int kEscTimeoutMs = 50;
  void Feed(uint8_t byte, int64_t nowMs);
  void Tick(int64_t nowMs, int escTimeoutMs = kEscTimeoutMs);  // flushes a pending lone ESC when due
  bool HasKey() const { return !keys_.empty(); }
  uint8_t NextKey();  // 0 when empty
  bool Pending() const { return !pending_.empty(); }
  int64_t PendingSinceMs() const { return pendingSinceMs_; }

 private:
  void Decode(bool final);
  // Each takes what it can from the front of pending_: the bytes used, 0 when more must come.
  size_t DecodeEscape(bool final);
  size_t DecodeCsi(bool final);
  size_t DecodeSs3(bool final);
  size_t DecodeUtf8(bool final);
  void PushExtended(ScanCode scan);
  std::string pending_;
  int64_t pendingSinceMs_ = 0;
  bool skipping_ = false;  // the rest of an overlong sequence is still coming
  std::deque<uint8_t> keys_;
};

// Puts a terminal in the raw mode the local keyboard reads it in; false when fd is no terminal.
// saved gets the modes to put back.
bool MakeTerminalRaw(int fd, termios* saved);

class TerminalKeyboard : public Keyboard {
 public:
  // Puts the terminal in raw mode. wakeFd, when given, is a descriptor whose readiness ends a
  // wait for a key (a signal's self-pipe); it is drained when seen.
  explicit TerminalKeyboard(int fd, int wakeFd = -1);
  ~TerminalKeyboard() override;  // and back
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
  bool KeyPressed() override;
  // Waits for a key; runs the wait hooks first and ends the program when an end was asked for.
  uint8_t ReadKey() override;
  // Safe inside a signal handler; only the first call does anything.
  void RestoreTerminal();
  // Raw mode again after the program was stopped and continued.
  void ResumeTerminal();
  bool Gone() const { return gone_; }  // the terminal hung up
  bool Closed() override;              // hung up, and every key it sent taken
  // How long until a lone ESC now waiting must be given as the Escape key; -1 when none waits.
  // A wait elsewhere for input ends by then, since no byte will come to end it.
  int MsUntilEscape() const;

 private:
  void Pump(int waitMs);
  int fd_;
  int wakeFd_;
  KeyDecoder decoder_;
  termios saved_{};
  termios rawModes_{};
  std::atomic<bool> raw_{false};
  bool gone_ = false;
};

}  // namespace platform

#pragma once
// The local keyboard: the terminal the program runs in, in raw mode, with what terminals send
// (xterm, the Linux console, VT100 keypad modes) decoded into the keys of a PC keyboard.
#include <cstdint>
#include <deque>
#include <string>

#include "platform/pc.h"

namespace platform {

// Pure decoder: bytes from the terminal in, PC key codes out (a character, or 0 + scan code).
// A lone ESC becomes 27 once escTimeoutMs have passed without a following byte.
class KeyDecoder {
 public:
  void Feed(uint8_t byte, int64_t nowMs);
  void Tick(int64_t nowMs, int escTimeoutMs = 50);  // flushes a pending lone ESC when due
  bool HasKey() const { return !keys_.empty(); }
  uint8_t NextKey();  // 0 when empty
  bool Pending() const { return !pending_.empty(); }

 private:
  void Decode(bool final);
  std::string pending_;
  int64_t pendingSinceMs_ = 0;
  std::deque<uint8_t> keys_;
};

class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd);  // puts the terminal in raw mode
  ~TerminalKeyboard() override;       // and back
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  void RestoreTerminal();

 private:
  void Pump(int waitMs);
  int fd_;
  KeyDecoder decoder_;
  bool raw_ = false;
};

}  // namespace platform

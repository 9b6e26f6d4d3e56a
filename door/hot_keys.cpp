#include "door/sysop.h"

namespace door {

std::function<void()> HotKeyHandlers[26];
std::string HotKeyNames[26];

char ScanCodeLetter(uint8_t scanCode) {
  static constexpr char kTopRow[] = "QWERTYUIOP";
  static constexpr char kMiddleRow[] = "ASDFGHJKL";
  static constexpr char kBottomRow[] = "ZXCVBNM";
  if (scanCode >= 16 && scanCode <= 25) return kTopRow[scanCode - 16];
  if (scanCode >= 30 && scanCode <= 38) return kMiddleRow[scanCode - 30];
  if (scanCode >= 44 && scanCode <= 50) return kBottomRow[scanCode - 44];
  return 0;
}

bool DispatchHotKey(uint8_t code) {
  if (code == 27 || code < 6 || code > 50) return false;
  char letter = ScanCodeLetter(code);
  if (letter == 0) return false;
  auto& handler = HotKeyHandlers[letter - 'A'];
  if (!handler) return false;
  handler();
  return true;
}

}  // namespace door

#pragma once
// The PC keyboard's vocabulary: the scan codes of extended keys, the letter keys' scan codes,
// and the control keys a DOS program reads as characters.
#include <cstdint>

namespace platform {

// The scan code an extended key gives after its zero.
enum class ScanCode : uint8_t {
  None = 0,  // no key
  CtrlAt = 3,
  ShiftTab = 15,
  F1 = 59,
  F2 = 60,
  F3 = 61,
  F4 = 62,
  F5 = 63,
  F6 = 64,
  F7 = 65,
  F8 = 66,
  F9 = 67,
  F10 = 68,
  Home = 71,
  Up = 72,
  PgUp = 73,
  Left = 75,
  Right = 77,
  End = 79,
  Down = 80,
  PgDn = 81,
  Ins = 82,
  Del = 83,
};

// F1 to F10 by number: their codes lie in a row.
constexpr ScanCode FunctionKey(int n) {
  return static_cast<ScanCode>(static_cast<int>(ScanCode::F1) + n - 1);
}

// The letter keys row by row: the scan code of each row's first key, then its letters.
struct LetterRow {
  uint8_t firstScan;
  const char* letters;
};
inline constexpr LetterRow kLetterRows[] = {{16, "QWERTYUIOP"}, {30, "ASDFGHJKL"}, {44, "ZXCVBNM"}};

// The scan code of a letter key (either case); None for anything else.
constexpr ScanCode ScanOfLetter(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  for (const LetterRow& row : kLetterRows) {
    for (int i = 0; row.letters[i] != 0; ++i) {
      if (row.letters[i] == c) return static_cast<ScanCode>(row.firstScan + i);
    }
  }
  return ScanCode::None;
}

// The letter (a capital) of a letter key's scan code; 0 for any other code.
constexpr char LetterOfScan(uint8_t scan) {
  for (const LetterRow& row : kLetterRows) {
    for (int i = 0; row.letters[i] != 0; ++i) {
      if (row.firstScan + i == scan) return row.letters[i];
    }
  }
  return 0;
}

// Control keys. The door gives the cursor keys and Insert as the control keys a caller types
// for them (Ctrl-E, Ctrl-X, Ctrl-D, Ctrl-S, Ctrl-T).
constexpr uint8_t kCtrlA = 1;
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCursorRight = 4;  // Ctrl-D
constexpr uint8_t kCursorUp = 5;     // Ctrl-E
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kCtrlN = 14;
constexpr uint8_t kCursorLeft = 19;  // Ctrl-S
constexpr uint8_t kInsertKey = 20;   // Ctrl-T
constexpr uint8_t kCursorDown = 24;  // Ctrl-X
constexpr uint8_t kEscape = 27;

}  // namespace platform

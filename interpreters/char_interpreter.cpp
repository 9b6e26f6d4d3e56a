// The character-stream interpreter: the ANSI echo fed one character at a time.
#include <algorithm>
#include <string>

#include "interpreters/ansi_shared.h"
#include "interpreters/interpreters.h"
#include "platform/pc/pc.h"

namespace screen {
namespace {

// ESC leads from Text to AfterEscape, a "[" from there to Parameters, and the first character that
// is neither digit nor semicolon runs the command and leads back to Text.
enum class EchoPhase { Text, AfterEscape, Parameters };

// Kept between calls, because a sequence arrives one character per call and may be spread over
// many of them.
struct CharState {
  EchoPhase Phase = EchoPhase::Text;
  std::string Params;
  int SavedColumn = 0;
  int SavedRow = 0;
};

CharState CharEcho;

// The next number of the parameters, with its separator removed. Large values saturate.
int TakeNumber(std::string& params) {
  // "12;5" returns 12 and leaves "5"; an empty field returns 0. At least one character goes from a
  // non-empty string, which is what ends the loop in RunGraphics.
  size_t end = 0;
  int n = 0;
  while (end < params.size() && IsDigit(params[end])) {
    // The test comes before the multiplication, so n stops at 99999 at most and cannot overflow;
    // further digits are skipped but still removed.
    if (n < 10000) n = n * 10 + (params[end] - '0');
    ++end;
  }
  params.erase(0, end < params.size() ? end + 1 : end);
  return n;
}

// A missing count and a 0 both mean 1, so ESC[A and ESC[0A each move up one row.
int TakeCount(std::string& params) {
  int n = TakeNumber(params);
  return n == 0 ? 1 : n;
}

// Works on its own copy of the parameters and applies the codes from left to right, each on top of
// the attribute the last one left. Codes not listed are skipped.
void RunGraphics(std::string params) {
  auto& attr = platform::Screen().attribute;
  // A bare ESC[m means a reset, the same as ESC[0m.
  if (params.empty()) params.push_back('0');
  while (!params.empty()) {
    int n = TakeNumber(params);
    if (n == 0) {
      attr = platform::kNormalAttribute;
    } else if (n == 1) {
      attr = platform::WithBright(attr);
    } else if (n == 5) {
      attr = platform::WithBlink(attr);
    } else if (n == 7) {
      attr = platform::Reversed(attr);
    } else if (n >= 30 && n <= 37) {
      // ANSI and the console number colours differently: 31 gives index 1, which is console colour
      // 4.
      attr = platform::WithBaseForeground(attr, kNormalColour[n - 30]);
    } else if (n >= 40 && n <= 47) {
      attr = platform::WithBackground(attr, kNormalColour[n - 40]);
    }
  }
}

// Any other character ends the sequence without a command.
void RunCommand(uint8_t final) {
  auto& screen = platform::Screen();
  auto& params = CharEcho.Params;
  int column = screen.WhereX(), row = screen.WhereY();
  switch (final) {
    // Moves stop at the edge: from row 3 a count of 5 gives max(1, -2), row 1. The text echo
    // instead drops such a move.
    case 'A': screen.GotoXY(column, std::max(1, row - TakeCount(params))); return;
    case 'B': screen.GotoXY(column, std::min(kLastRow, row + TakeCount(params))); return;
    case 'C': screen.GotoXY(std::min(kLastColumn, column + TakeCount(params)), row); return;
    case 'D': screen.GotoXY(std::max(1, column - TakeCount(params)), row); return;
    case 'H':
    case 'f': {
      // TakeCount eats the parameters from the front, so the row must be read before the column:
      // "5;10" is row 5, column 10, and no parameters give 1, 1.
      int newRow = std::min(kLastRow, TakeCount(params));
      int newColumn = std::min(kLastColumn, TakeCount(params));
      screen.GotoXY(newColumn, newRow);
      return;
    }
    case 'J': screen.ClrScr(); return;
    case 'K': screen.ClrEol(); return;
    case 's':
      CharEcho.SavedColumn = column;
      CharEcho.SavedRow = row;
      return;
    case 'u': screen.GotoXY(CharEcho.SavedColumn, CharEcho.SavedRow); return;
    case 'm': RunGraphics(params); return;
    default: return;
  }
}

void WriteEchoedChar(uint8_t c) {
  auto& screen = platform::Screen();
  if (c == 9) {
    // Goes to the next column divisible by 8 without writing blanks: 1 to 8, 8 to 16. From column
    // 80 it would be 88, so the cursor stays.
    int next = (screen.WhereX() / 8 + 1) * 8;
    if (next <= kLastColumn) screen.GotoXY(next, screen.WhereY());
    return;
  }
  if (c == 12) {
    screen.ClrScr();
    return;
  }
  bool fullWindow = screen.WindowLeft() == 1 && screen.WindowTop() == 1 &&
                    screen.WindowRight() == kLastColumn && screen.WindowBottom() == kLastRow;
  // Bell, backspace, line feed and carriage return must reach WriteChar even in the last cell, or
  // they would be stored there as visible characters.
  bool control = c == 7 || c == 8 || c == 10 || c == 13;
  // The screen's last cell is filled without scrolling the whole screen up.
  if (fullWindow && !control && screen.CursorColumn() == kLastColumn && screen.CursorRow() == kLastRow) {
    screen.PutCell(kLastColumn, kLastRow, c, screen.attribute);
    return;
  }
  screen.WriteChar(c);
}

}  // namespace

void AnsiEchoChar(uint8_t ch) {
  switch (CharEcho.Phase) {
    case EchoPhase::Text:
      if (ch == kEsc) {
        CharEcho.Phase = EchoPhase::AfterEscape;
      } else {
        WriteEchoedChar(ch);
      }
      return;
    case EchoPhase::AfterEscape:
      CharEcho.Phase = ch == '[' ? EchoPhase::Parameters : EchoPhase::Text;
      CharEcho.Params.clear();
      return;
    case EchoPhase::Parameters:
      if (IsDigit(ch) || ch == ';') {
        // Characters beyond the capacity are dropped, but the sequence still runs to its final
        // character.
        if (CharEcho.Params.size() < kSequenceCapacity) CharEcho.Params.push_back(static_cast<char>(ch));
        return;
      }
      // RunCommand reads CharEcho.Params, so the clearing has to come after it.
      RunCommand(ch);
      CharEcho.Phase = EchoPhase::Text;
      CharEcho.Params.clear();
      return;
  }
}

void ResetCharInterpreter() { CharEcho = CharState{}; }

}  // namespace screen

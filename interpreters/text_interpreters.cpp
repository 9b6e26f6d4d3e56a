// The text interpreters: the colour-code writer and the ANSI echo, one interpreter in two
// dialects.
#include <string>

#include "interpreters/ansi_shared.h"
#include "interpreters/interpreters.h"
#include "platform/pc/pc.h"

namespace screen {
namespace {

// The same digits after a bold.
constexpr uint8_t kBrightColour[8] = {8, 12, 10, 14, 9, 13, 11, 15};

// A foreground value of 16 or more is the same colour blinking.
void SetForeground(int v) {
  auto& attr = platform::Screen().attribute;
  attr = platform::WithForeground(attr, v);
}

void SetBackground(int v) {
  auto& attr = platform::Screen().attribute;
  attr = platform::WithBackground(attr, v);
}

// Coded obeys backtick colour codes, while Echo shows a backtick as text. They also differ at the
// end of ApplyGraphics.
enum class Dialect { Coded, Echo };

// CurrentFg is an ANSI digit from 0 to 7, not a console colour; it indexes both colour tables and
// must stay in that range.
struct EscapeState {
  bool InEscape = false;
  bool ExpectBracket = false;
  std::string Sequence;
  bool Bold = false;
  bool Blink = false;
  int CurrentFg = 0;
  int SavedColumn = 0;
  int SavedRow = 0;
};

EscapeState CodedState;
EscapeState EchoState;

// CurrentFg and the saved cursor position survive this. ExpectBracket needs no clearing, since the
// next ESC sets it again.
void ClearEscape(EscapeState& s) {
  s.InEscape = false;
  s.Sequence.clear();
  s.Bold = false;
  s.Blink = false;
}

// One or two digits at pos; longer runs are read in two-digit pieces.
int ReadNumber(std::string_view params, size_t& pos) {
  // The caller must have checked that params[pos] is a digit. "135" gives 13 and, on the next
  // call, 5.
  int n = params[pos] - '0';
  ++pos;
  if (pos < params.size() && IsDigit(params[pos])) {
    n = n * 10 + (params[pos] - '0');
    ++pos;
  }
  return n;
}

void SetCurrentForeground(const EscapeState& s, bool bold, bool blink) {
  // Digit 1 with bold and blink gives 12 + 16 = 28.
  SetForeground((bold ? kBrightColour : kNormalColour)[s.CurrentFg] + (blink ? 16 : 0));
}

// Colours are set as their codes are met; the flags then decide what a reset still has to fill in.
// "0;1;33" turns bold on, sets foreground 14 at 33, and at the end sets background 0, because a
// reset was seen and no background given.
void ApplyGraphics(EscapeState& s, std::string_view params, Dialect dialect) {
  bool resetSeen = false, anyApplied = false, fgGiven = false, bgGiven = false;
  for (size_t pos = 0; pos < params.size();) {
    if (!IsDigit(params[pos])) {
      ++pos;
      continue;
    }
    int n = ReadNumber(params, pos);
    if (n == 0) {
      s.Bold = false;
      s.Blink = false;
      resetSeen = anyApplied = true;
    } else if (n == 1) {
      s.Bold = true;
    } else if (n == 2) {
      // ESC[2J arrives here too, as J shares this routine with m.
      platform::Screen().ClrScr();
      anyApplied = true;
    } else if (n == 5) {
      s.Blink = true;
      anyApplied = true;
    } else if (n >= 30 && n <= 37) {
      s.CurrentFg = n - 30;
      fgGiven = anyApplied = true;
      // Uses bold and blink as they stand at this point, so in "1;31" the 1 is already in force
      // and the colour is 12.
      SetCurrentForeground(s, s.Bold, s.Blink);
    } else if (n >= 40 && n <= 47) {
      SetBackground(kNormalColour[n - 40]);
      bgGiven = anyApplied = true;
    }
  }

  if (resetSeen) {
    if (!fgGiven && !bgGiven) {
      SetForeground(7);
      SetBackground(0);
      s.CurrentFg = 7;
    }
    // "0;44" keeps the background 1 just set and puts only the foreground back to 7.
    if (bgGiven && !fgGiven) {
      SetForeground(7);
      s.CurrentFg = 7;
    }
    // "0;1" has just gone back to digit 7 and is brightened here to 15.
    if (!fgGiven && (s.Bold || s.Blink)) SetCurrentForeground(s, s.Bold, s.Blink);
    if (fgGiven && !bgGiven) SetBackground(0);
  }
  // A 1 does not count as applied, so a lone ESC[1m gets here and brightens the current digit, 7
  // to 15 for example.
  if (!anyApplied) SetForeground(kBrightColour[s.CurrentFg]);
  // The colour-code writer only brightens here; the echo also starts blinking at once.
  if (dialect == Dialect::Coded) {
    if (s.Bold && !fgGiven) SetForeground(kBrightColour[s.CurrentFg]);
  } else if (!fgGiven && (s.Bold || s.Blink)) {
    SetCurrentForeground(s, s.Bold, s.Blink);
  }
}

void ApplyCursorMove(uint8_t final, std::string_view params) {
  auto& screen = platform::Screen();
  size_t pos = 0;
  // Without a number the move is one cell.
  int n = !params.empty() && IsDigit(params[0]) ? ReadNumber(params, pos) : 1;
  int column = screen.WhereX(), row = screen.WhereY();
  // A move that would leave the screen is not made at all.
  if (final == 'A' && row - n >= 1) screen.GotoXY(column, row - n);
  if (final == 'B' && row + n <= kLastRow) screen.GotoXY(column, row + n);
  if (final == 'C' && column + n <= kLastColumn) screen.GotoXY(column + n, row);
  if (final == 'D' && column - n >= 1) screen.GotoXY(column - n, row);
}

// "5;10" is row 5, column 10; ";10" keeps row 1 and reads the column from index 1; empty
// parameters give 1, 1.
void ApplyPosition(std::string_view params) {
  size_t pos = 0;
  int row = 1;
  if (!params.empty() && IsDigit(params[0])) {
    row = ReadNumber(params, pos);
    ++pos;  // the separator, whatever it is
  } else {
    pos = 1;
  }
  int column = 1;
  if (pos < params.size() && IsDigit(params[pos])) column = ReadNumber(params, pos);
  platform::Screen().GotoXY(column, row);
}

// The sequence collected so far (without its final character) is applied as that final's command.
void ApplySequence(EscapeState& s, uint8_t final, Dialect dialect) {
  auto& screen = platform::Screen();
  // A view into s.Sequence, which therefore must not change until the command is done; Interpret
  // clears it afterwards.
  std::string_view params = s.Sequence;
  if (!params.empty()) params.remove_prefix(1);  // the "["
  switch (final) {
    case 'K':
    case 'k': screen.ClrEol(); break;
    case 's':
      s.SavedColumn = screen.WhereX();
      s.SavedRow = screen.WhereY();
      break;
    case 'u': screen.GotoXY(s.SavedColumn, s.SavedRow); break;
    case 'A':
    case 'B':
    case 'C':
    case 'D': ApplyCursorMove(final, params); break;
    case 'H':
    case 'f': ApplyPosition(params); break;
    case 'm':
    case 'J': ApplyGraphics(s, params, dialect); break;
    case 14:
      // Character 14 ends a sequence by showing it as plain text.
      screen.Write(s.Sequence);
      if (s.Sequence.size() < kSequenceCapacity) screen.WriteChar(14);
      screen.Write("\r\n");
      break;
    default: break;
  }
}

// Has to list the same characters as the switch in ApplySequence. A character missing here is
// collected as part of the sequence and never reaches its command.
bool IsFinal(uint8_t c) {
  switch (c) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'J':
    case 'K':
    case 'f':
    case 'k':
    case 'm':
    case 's':
    case 'u':
    case 14: return true;
    default: return false;
  }
}

void WriteTab() {
  auto& screen = platform::Screen();
  // Bounded so that a window narrower than a tab stop cannot loop for ever.
  int blanks = 0;
  // Writes at least one blank, so a tab at column 8 goes on to 16; 16 blanks are the most.
  do {
    screen.WriteChar(' ');
  } while (screen.WhereX() % 8 != 0 && ++blanks < 16);
}

// The backtick code whose letter is text[i]; returns the index of the last character consumed.
size_t ApplyColourCode(EscapeState& s, std::string_view text, size_t i) {
  auto& screen = platform::Screen();
  uint8_t d = static_cast<uint8_t>(text[i]);
  // Digits 1 to 9 are console colours as they are, and "0!@#$%" continues with 10 to 15: "`0" is
  // 10, "`%" is 15. An unknown code changes nothing and is not shown.
  if (d >= '1' && d <= '9') {
    SetForeground(d - '0');
  } else if (d == 'r') {
    if (i + 1 >= text.size()) return i;
    uint8_t b = static_cast<uint8_t>(text[i + 1]);
    if (b >= '0' && b <= '8') SetBackground(b - '0');
    // The character after r is consumed even when it is no valid background digit.
    return i + 1;
  } else if (d == 'C' || d == 'c') {
    screen.ClrScr();
    ClearEscape(s);
    screen.Write("\r\n\r\n");
  } else {
    constexpr std::string_view kCodes = "0!@#$%";
    size_t k = kCodes.find(static_cast<char>(d));
    if (k != std::string_view::npos) SetForeground(static_cast<int>(10 + k));
    // 20 is 16 + 4: colour 4, blinking.
    if (d == 'b') SetForeground(20);
  }
  return i;
}

// Form feed, tab, ESC and, in Coded, the backtick are acted on even inside a sequence; other
// characters are shown or collected, depending on InEscape. The state belongs to the caller, so an
// unfinished sequence can go on in the next call.
void Interpret(EscapeState& s, std::string_view text, Dialect dialect) {
  auto& screen = platform::Screen();
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 12) {
      screen.ClrScr();
    } else if (c == 9) {
      WriteTab();
    } else if (c == kEsc) {
      s.InEscape = true;
      s.ExpectBracket = true;
    } else if (c == '`' && dialect == Dialect::Coded) {
      if (i + 1 < text.size()) i = ApplyColourCode(s, text, i + 1);
    } else if (!s.InEscape) {
      screen.WriteChar(c);
    } else if (s.ExpectBracket && c != '[') {
      ClearEscape(s);
      screen.WriteChar(kEsc);
    } else {
      s.ExpectBracket = false;
      if (IsFinal(c)) {
        s.InEscape = false;
        ApplySequence(s, c, dialect);
        s.Sequence.clear();
        // Skips the collecting below, so the final character does not become the start of the next
        // sequence.
        continue;
      }
      if (s.Sequence.size() < kSequenceCapacity) s.Sequence.push_back(static_cast<char>(c));
      if (c == 13) s.InEscape = false;
    }
  }
}

}  // namespace

void LocalWriteCoded(std::string_view text) {
  // An unfinished sequence from an earlier string would otherwise swallow the start of this one.
  ClearEscape(CodedState);
  Interpret(CodedState, text, Dialect::Coded);
}

void LocalWriteCodedLine(std::string_view text) {
  LocalWriteCoded(text);
  // Written straight to the screen, so a sequence left open by the text cannot swallow the line
  // end.
  platform::Screen().Write("\r\n");
}

// Nothing is cleared first: "ESC[3" in one call and "1m" in the next still set the colour.
// ResetAnsiEcho drops such a half-read sequence.
void AnsiEcho(std::string_view text) { Interpret(EchoState, text, Dialect::Echo); }

void ResetAnsiEcho() { ClearEscape(EchoState); }

// Unlike ClearEscape, this also forgets the current colour and the saved cursor position.
void ResetTextInterpreters() {
  CodedState = EscapeState{};
  EchoState = EscapeState{};
}

void ResetInterpreters() {
  ResetTextInterpreters();
  ResetCharInterpreter();
}

}  // namespace screen

/*
 * Writes text with embedded colour codes to the door: plain stretches go out as runs, and a
 * backtick with its letter sets a colour or clears the screen.
 */
#include "door/console.h"
#include "door/dos_time.h"
#include "door/textfile.h"
#include "module/module.h"

namespace module {

namespace {

// The foreground a colour code selects, or -1 when the character is no foreground code: a
// text file's codes and two of the module's own.
int CodeForeground(char code) {
  if (code == 'b') return 20;
  if (code == 'y') return 30;
  return door::FileCodeForeground(static_cast<uint8_t>(code));
}

}  // namespace

void WriteCoded(std::string_view text) {
  std::string run;
  auto flush = [&run] {
    if (!run.empty()) door::DoorWrite(run);
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      run += text[i];
      continue;
    }
    // The text gathered so far goes out first, so it keeps the colours set before this code.
    flush();
    if (++i >= text.size()) break;
    const char code = text[i];
    if (int colour = CodeForeground(code); colour >= 0) {
      door::SetForeground(static_cast<uint8_t>(colour));
    } else if (code == 'r') {
      // The character after `r is used up even if it is no digit from 0 to 8: `rXb just writes b.
      if (++i >= text.size()) break;
      if (text[i] >= '0' && text[i] <= '8') door::SetBackground(static_cast<uint8_t>(text[i] - '0'));
    } else if (code == 'c') {
      door::ClearScreen();
      door::DoorWriteLine("");
      door::DoorWriteLine("");
    }
  }
  flush();
}

void WriteCodedLine(std::string_view text) {
  WriteCoded(text);
  door::DoorWriteLine("");
}

void PauseDot() {
  door::DelayHundredths(100);
  WriteCoded(".");
}

// Codes do not work in this text, as backtick and letter arrive in separate calls: `4 would write
// a plain 4. Callers set the colour first with WriteCoded.
void TypeSlow(std::string_view text) {
  for (char c : text) {
    WriteCoded(std::string_view(&c, 1));
    door::DelayHundredths(10);
  }
}

void TypeFast(std::string_view text) {
  for (char c : text) {
    WriteCoded(std::string_view(&c, 1));
    door::DelayHundredths(1);
  }
}

}  // namespace module

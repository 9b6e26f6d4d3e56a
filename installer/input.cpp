/*
 * Handles the installer's menu choices, text fields and pauses. Keys come through
 * ReadInstallerKey, which ends the program on Ctrl-C, so code after a prompt may not run. The
 * selected menu row and the insert mode are shared variables that carry over from one call to the
 * next.
 */
#include <string>

#include "door/dos_time.h"
#include "door/text.h"
#include "door/video.h"
#include "installer/installer.h"
#include "interpreters/interpreters.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_keys.h"

namespace installer {

namespace {

using screen::LocalWriteCoded;

using platform::kBackspace;
using platform::kEnter;
using platform::kEscape;
using Scan = platform::ScanCode;

bool Is(const Key& key, Scan scan) { return key.Extended() && key.scan == static_cast<uint8_t>(scan); }

// Needs the cursor directly right of the marker: it backs onto it and writes a blank.
void EraseMarker() { LocalWriteCoded("\b "); }

void SetFieldColours(uint8_t background, uint8_t foreground) {
  uint8_t& attr = platform::Screen().attribute;
  attr = platform::WithForeground(platform::WithBackground(attr, background), foreground);
}

void FieldCursorShape() {
  if (InsertMode) {
    door::UnderlineCursor();
  } else {
    door::BlockCursor();
  }
}

// The field's own redraws are plain console writes: each character of the text takes one cell,
// so the cursor arithmetic holds whatever the text holds.
void WritePlain(const std::string& text) { platform::Screen().Write(text); }

}  // namespace

// A preset of 0 keeps the row of the last call. The keys must be upper case, because a typed
// letter is raised before the search; a hot key leaves MenuSelection alone.
char SelectMenuKey(std::string_view keys, uint8_t column, uint8_t firstRow, uint8_t preset) {
  if (preset != 0) MenuSelection = preset;
  if (keys.empty()) return 0;
  const int16_t count = static_cast<int16_t>(keys.size());
  for (;;) {
    // Selections count from 1: with firstRow 5, selection 3 marks row 7.
    platform::Screen().GotoXY(column, firstRow - 1 + MenuSelection);
    LocalWriteCoded("\xEC");
    for (bool moved = false; !moved;) {
      Key key = ReadInstallerKey();
      if (Is(key, Scan::Up)) {
        MenuSelection = MenuSelection == 1 ? count : MenuSelection - 1;
        moved = true;
      } else if (Is(key, Scan::Down)) {
        MenuSelection = MenuSelection == count ? 1 : MenuSelection + 1;
        moved = true;
      } else if (key.Extended()) {
        continue;
      } else {
        char c = UpperCase(static_cast<char>(key.ch));
        if (key.ch == kEscape) {
          EraseMarker();
          return static_cast<char>(kEscape);
        }
        if (keys.find(c) != std::string_view::npos) {
          EraseMarker();
          return c;
        }
        if (key.ch == ' ' || key.ch == kEnter) {
          EraseMarker();
          return keys[static_cast<size_t>(MenuSelection - 1)];
        }
        continue;
      }
      EraseMarker();
    }
  }
}

std::string EditField(const std::string& initial, uint8_t column, uint8_t row, int16_t maxLength,
                      uint8_t background, uint8_t foreground) {
  platform::TextScreen& s = platform::Screen();
  const size_t max = static_cast<size_t>(maxLength < 0 ? 0 : maxLength);
  std::string text = initial.substr(0, std::min(initial.size(), max));
  if (column > 0 && row > 0) s.GotoXY(column, row);
  const int x0 = s.WhereX(), y = s.WhereY();
  if (background > 0) SetFieldColours(background, foreground);

  // The coloured field reaches one cell beyond the longest text.
  auto blankRest = [&] {
    while (s.WhereX() <= x0 + static_cast<int>(max) && s.WhereY() == y) WritePlain(" ");
  };
  // Rewrites the whole field so that a shortened text leaves nothing behind. With x0 15 and max 60
  // the blanks run through column 75, 61 cells in all. The cursor ends behind the field and must
  // be put back afterwards.
  auto redraw = [&] {
    s.GotoXY(x0, y);
    WritePlain(text);
    blankRest();
  };
  redraw();
  s.GotoXY(x0, y);
  FieldCursorShape();

  // x is the cursor's screen column and x - x0 its index in the text; at text.size() typing
  // appends.
  int x = x0;
  bool first = true;
  for (;;) {
    Key key = ReadInstallerKey();
    // Any key uses up the first-key rule, so a cursor key pressed first keeps the proposal for
    // editing.
    bool wasFirst = first;
    first = false;
    if (!key.Extended() && key.ch == kEnter) break;
    if (!key.Extended() && key.ch == kEscape) {
      text = initial;
      break;
    }
    const size_t pos = static_cast<size_t>(x - x0);
    if (wasFirst && !key.Extended()) {
      // A first key typed over the proposal replaces it. Backspace first just empties it.
      text = key.ch == kBackspace ? std::string() : std::string(1, static_cast<char>(key.ch));
      // The blanks wipe the old proposal from the screen but also become part of the text, so
      // callers must trim it.
      door::PadRight(text, static_cast<int>(max));
      s.GotoXY(x0, y);
      WritePlain(text);
      x = key.ch == kBackspace ? x0 : x0 + 1;
    } else if (key.Extended()) {
      if (Is(key, Scan::Del)) {
        if (pos < text.size()) text.erase(pos, 1);
        redraw();
      } else if (Is(key, Scan::Ins)) {
        InsertMode = !InsertMode;
        FieldCursorShape();
      } else if (Is(key, Scan::Home) || Is(key, Scan::PgUp)) {
        x = x0;
      } else if (Is(key, Scan::End) || Is(key, Scan::PgDn)) {
        x = x0 + static_cast<int>(text.size());
      } else if (Is(key, Scan::Left)) {
        if (x > x0) --x;
      } else if (Is(key, Scan::Right)) {
        if (x < x0 + static_cast<int>(text.size())) ++x;
      }
    } else if (key.ch == kBackspace) {
      if (pos > 0) {
        text.erase(pos - 1, 1);
        redraw();
        --x;
      }
    } else {
      // Behind the last cell a key lands on the last one: with x0 15 and max 60, x goes from 75 to
      // 74, index 59, and returns to 75 below.
      if (x == x0 + static_cast<int>(max) && x > x0) --x;
      const size_t at = static_cast<size_t>(x - x0);
      const char c = static_cast<char>(key.ch);
      if (InsertMode) {
        text.insert(at, 1, c);
        if (text.size() > max) text.resize(max);
        redraw();
      } else {
        if (at < text.size()) {
          text[at] = c;
        } else {
          text += c;
        }
        s.GotoXY(x, y);
        WritePlain(std::string(1, c));
      }
      ++x;
    }
    s.GotoXY(x, y);
  }

  door::HideCursor();
  s.GotoXY(x0, y);
  s.attribute = platform::WithBackground(s.attribute, 0);
  LocalWriteCoded(text);
  // Colour codes in the text take no cells, so only visible characters count: 8 visible of 60 need
  // 53 blanks to cover all 61 cells.
  int blanks = static_cast<int>(max) - static_cast<int>(door::VisibleText(text).size()) + 1;
  if (blanks > 0) LocalWriteCoded(std::string(static_cast<size_t>(blanks), ' '));
  return text;
}

void InstallerPause() {
  LocalWriteCoded("`5");
  LocalWriteCoded("<`#MORE`5>");
  (void)ReadInstallerKey();
  constexpr size_t kWidth = 6;  // "<MORE>"
  // Steps back, blanks the prompt and steps back again, which leaves the cursor where the pause
  // began.
  LocalWriteCoded(std::string(kWidth, '\b') + std::string(kWidth, ' ') + std::string(kWidth, '\b'));
}

void DotPause() {
  door::DelayHundredths(10);
  LocalWriteCoded(".");
}

}  // namespace installer

#include "door/editor.h"

#include <algorithm>

#include "door/console.h"
#include "door/video.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_keys.h"

namespace door {

// Outlives a single EditLine call: a mode switched in one field still holds in the next.
bool EditInsertMode = true;

namespace {

int CursorColumn() { return platform::Screen().WhereX(); }
int CursorRow() { return platform::Screen().WhereY(); }

// The text, then blanks up to and including the cell behind the field.
void DrawText(const std::string& text, int length) {
  DoorWrite(text);
  // Text must not be longer than length, or the unsigned count wraps. With length 10 and 4
  // characters, 7 blanks follow, which also wipes a character just deleted.
  DoorWrite(std::string(static_cast<size_t>(length) - text.size() + 1, ' '));
}

void DrawField(int x, int y, const std::string& text, int length) {
  MoveCursor(x, y);
  DrawText(text, length);
}

}  // namespace

EditKey ReadEditKey() {
  EditKey k = GuardedKeyWait();
  if (k == platform::kEscape) {
    k = GuardedKeyWait();
    // A terminal's cursor keys: ESC [ or ESC O and a letter; its editing keys ESC [ digits ~,
    // of which only Insert (2) edits and the rest are taken whole and dropped.
    if (k == '[' || k == 'O') {
      k = GuardedKeyWait();
      if (k >= '0' && k <= '9') {
        std::string digits;
        while (k >= '0' && k <= '9' && digits.size() < 4) {
          digits += static_cast<char>(k);
          k = GuardedKeyWait();
        }
        if (k == '~' && digits == "2") return kEditInsert;
        return ReadEditKey();
      }
      switch (k) {
        case 'D': k = kEditLeft; break;
        case 'C': k = kEditRight; break;
        case 'A': k = kEditUp; break;
        case 'B': k = kEditDown; break;
        default: break;
      }
    }
    switch (k) {
      case 'K': k = kEditLeft; break;
      case 'M': k = kEditRight; break;
      case 'H': k = kEditUp; break;
      case 'P': k = kEditDown; break;
      default: break;
    }
  }
  // The local cursor keys as the console translates them, and the same control keys typed
  // by the caller.
  switch (k) {
    case platform::kCursorUp: return kEditUp;
    case platform::kCursorRight: return kEditRight;
    case platform::kCursorDown: return kEditDown;
    case platform::kCursorLeft: return kEditLeft;
    case platform::kInsertKey: return kEditInsert;
    default: return k;
  }
}

std::string EditLine(int16_t column, int16_t row, int16_t length, int16_t background, int16_t foreground,
                     const std::string& initialText) {
  const int width = length < 0 ? 0 : length;
  std::string text = initialText.substr(0, static_cast<size_t>(width));
  UnderlineCursor();
  bool firstKey = true;

  if (column > 0 && row > 0) MoveCursor(column, row);
  const int x = CursorColumn(), y = CursorRow();
  if (x + width > 80) {
    DoorWrite("** ERROR - EDIT LINE CROSSES SCREEN, ABORTING! **");
    return "";
  }
  if (background > 0) {
    SetBackground(static_cast<uint8_t>(background));
    SetForeground(static_cast<uint8_t>(foreground));
  }
  DrawText(text, width);
  MoveCursor(x, y);

  for (;;) {
    int c = CursorColumn();
    const EditKey k = ReadEditKey();
    const bool editingCode = IsEditCode(k);
    // A first BS or Insert acts as itself (deleting nothing at the field's start, or switching
    // the mode) and keeps the starting text, like the arrows: neither is a character to type.
    if (firstKey && width > 0 && k != platform::kEnter && k != platform::kBackspace && !editingCode) {
      text = std::string(1, static_cast<char>(k)) + std::string(static_cast<size_t>(width) - 1, ' ');
      MoveCursor(x, y);
      DoorWrite(text);
      MoveCursor(x + 1, y);
      firstKey = false;
      continue;
    }
    firstKey = false;
    if (k == platform::kEnter) break;
    switch (k) {
      case kEditLeft:
        if (c > x) MoveCursor(c - 1, y);
        break;
      case kEditRight:
        if (c - x < static_cast<int>(text.size())) MoveCursor(c + 1, y);
        break;
      case kEditUp:
      case kEditDown: break;
      case kEditInsert:
        EditInsertMode = !EditInsertMode;
        if (EditInsertMode) {
          UnderlineCursor();
        } else {
          BlockCursor();
        }
        break;
      case platform::kBackspace:
        if (c <= x || c - x > static_cast<int>(text.size())) break;
        text.erase(static_cast<size_t>(c - x - 1), 1);
        DrawField(x, y, text, width);
        MoveCursor(c - 1, y);
        break;
      default: {
        if (width == 0) break;
        if (c >= x + width) {
          c = c - 1;
          MoveCursor(c, y);
        }
        const size_t at = static_cast<size_t>(c - x);
        const char ch = static_cast<char>(k);
        if (EditInsertMode) {
          text.insert(std::min(at, text.size()), 1, ch);
          if (text.size() > static_cast<size_t>(width)) text.resize(static_cast<size_t>(width));
          DrawField(x, y, text, width);
          MoveCursor(c + 1, y);
        } else {
          if (at >= text.size()) {
            text.push_back(ch);
          } else {
            text[at] = ch;
          }
          MoveCursor(c, y);
          DoorWrite(std::string(1, ch));
        }
        break;
      }
    }
  }

  MoveCursor(x, y);
  SetBackground(0);
  DrawText(text, width);
  return text;
}

}  // namespace door

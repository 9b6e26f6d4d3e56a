/*
 * Keeps a text screen in memory_, two bytes a cell, character before attribute, row after row.
 * Text goes from Write through WriteChar to PutCell, and the cursor then moves within the current
 * window, scrolling it when the bottom row overflows. Cursor and window are held in screen
 * coordinates counted from 1; blanks from clearing and scrolling take the current attribute.
 */
#include "platform/pc/text_screen.h"

#include <algorithm>
#include <cstring>

namespace platform {

TextScreen::TextScreen() {
  for (int i = 0; i < kColumns * kRows; ++i) {
    memory_[2 * i] = ' ';
    memory_[2 * i + 1] = kNormalAttribute;
  }
}

uint8_t TextScreen::CharAt(int column, int row) const {
  // Column 3 of row 2 is cell kColumns + 2, so its character lies at byte 2 * (kColumns + 2).
  // Unlike PutCell this checks no range: the caller passes a position on the screen.
  return memory_[2 * ((row - 1) * kColumns + (column - 1))];
}

uint8_t TextScreen::AttrAt(int column, int row) const {
  return memory_[2 * ((row - 1) * kColumns + (column - 1)) + 1];
}

void TextScreen::PutCell(int column, int row, uint8_t ch, uint8_t attr) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  int at = 2 * ((row - 1) * kColumns + (column - 1));
  memory_[at] = ch;
  memory_[at + 1] = attr;
}

std::string TextScreen::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) text += static_cast<char>(CharAt(column, row));
  return text;
}

// Cells left .. right of a row on the screen, in one character and attribute; none when left is
// past right.
void TextScreen::FillRow(int row, int left, int right, uint8_t ch, uint8_t attr) {
  if (left > right) return;
  FillCells(memory_ + 2 * ((row - 1) * kColumns + (left - 1)), static_cast<size_t>(right - left + 1), ch,
            attr);
}

// count cells from cell on, in one character and attribute: the first, then what is filled so
// far copied after itself (the door clears the screen dozens of times a visit).
void TextScreen::FillCells(uint8_t* cell, size_t count, uint8_t ch, uint8_t attr) {
  if (count == 0) return;
  cell[0] = ch;
  cell[1] = attr;
  const size_t bytes = 2 * count;
  // The filled part doubles each round: 5 cells are 10 bytes, copied as 2, 4 and then the last 2.
  // n never exceeds filled, so source and target do not overlap, as memcpy requires.
  for (size_t filled = 2; filled < bytes;) {
    const size_t n = std::min(filled, bytes - filled);
    std::memcpy(cell + filled, cell, n);
    filled += n;
  }
}

void TextScreen::ScrollUp() {
  const size_t width = 2 * static_cast<size_t>(winRight_ - winLeft_ + 1);
  // Top to bottom, so each row is read before it is overwritten. A window one row high skips the
  // loop and is only blanked.
  for (int row = winTop_; row < winBottom_; ++row) {
    uint8_t* to = memory_ + 2 * ((row - 1) * kColumns + (winLeft_ - 1));
    std::memmove(to, to + 2 * kColumns, width);
  }
  FillRow(winBottom_, winLeft_, winRight_, ' ', attribute);
}

void TextScreen::WriteChar(uint8_t ch) {
  switch (ch) {
    case 7:
      if (onBell) onBell();
      return;
    case 8:
      // Backspace only moves the cursor; it erases nothing and stops at the window's left edge.
      if (cursorColumn_ > winLeft_) --cursorColumn_;
      return;
    case 13: cursorColumn_ = winLeft_; return;
    case 10:
      if (cursorRow_ < winBottom_) {
        ++cursorRow_;
      } else {
        ScrollUp();
      }
      return;
    default: break;
  }
  // The wrap follows at once, not with the next character: filling the window's bottom right cell
  // already scrolls it.
  PutCell(cursorColumn_, cursorRow_, ch, attribute);
  if (cursorColumn_ < winRight_) {
    ++cursorColumn_;
    return;
  }
  cursorColumn_ = winLeft_;
  if (cursorRow_ < winBottom_) {
    ++cursorRow_;
  } else {
    ScrollUp();
  }
}

void TextScreen::Write(std::string_view bytes) {
  for (char c : bytes) WriteChar(static_cast<uint8_t>(c));
}

void TextScreen::ClrScr() {
  if (winLeft_ == 1 && winRight_ == kColumns) {
    // Whole rows lie one after the other: the window is one run of cells.
    FillCells(memory_ + 2 * (winTop_ - 1) * kColumns,
              static_cast<size_t>(winBottom_ - winTop_ + 1) * kColumns, ' ', attribute);
  } else {
    for (int row = winTop_; row <= winBottom_; ++row) FillRow(row, winLeft_, winRight_, ' ', attribute);
  }
  cursorColumn_ = winLeft_;
  cursorRow_ = winTop_;
}

void TextScreen::ClrEol() { FillRow(cursorRow_, cursorColumn_, winRight_, ' ', attribute); }

void TextScreen::GotoXY(int x, int y) {
  // x and y count from the window's corner: with winLeft_ 10, x = 3 gives column 12. A target
  // outside the window leaves the cursor where it was.
  int column = winLeft_ + x - 1, row = winTop_ + y - 1;
  if (x < 1 || y < 1 || column > winRight_ || row > winBottom_) return;
  cursorColumn_ = column;
  cursorRow_ = row;
}

void TextScreen::SetCursorAbsolute(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  cursorColumn_ = column;
  cursorRow_ = row;
}

void TextScreen::Window(int left, int top, int right, int bottom) {
  // A bad rectangle changes nothing; a good one also homes the cursor but leaves the cells alone.
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) return;
  winLeft_ = left;
  winTop_ = top;
  winRight_ = right;
  winBottom_ = bottom;
  cursorColumn_ = left;
  cursorRow_ = top;
}

}  // namespace platform

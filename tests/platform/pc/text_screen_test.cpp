#include "platform/pc/text_screen.h"

#include <gtest/gtest.h>

namespace {

using platform::TextScreen;

// A clear fills exactly the window's cells with blanks in the current attribute, and a clear to
// the end of the line exactly the cursor's row from the cursor on: every other cell keeps what
// it had.
TEST(TextScreenTest, ClearsTouchOnlyTheirCells) {
  struct Case {
    const char* name;
    int left, top, right, bottom;
    bool toEndOfLine;
    int cursorX, cursorY;  // in the window, for the clear to the end of the line
  };
  const Case cases[] = {
      {"whole screen", 1, 1, 80, 25, false, 1, 1},
      {"whole rows above the status line", 1, 1, 80, 24, false, 1, 1},
      {"whole rows in the middle", 1, 7, 80, 9, false, 1, 1},
      {"a narrow window", 10, 3, 20, 5, false, 1, 1},
      {"the left half of some rows", 1, 2, 40, 4, false, 1, 1},
      {"one cell", 80, 25, 80, 25, false, 1, 1},
      {"end of a line from its middle", 1, 1, 80, 25, true, 37, 4},
      {"end of a narrow window's line", 10, 3, 20, 5, true, 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    for (int row = 1; row <= TextScreen::kRows; ++row)
      for (int column = 1; column <= TextScreen::kColumns; ++column) screen.PutCell(column, row, 'x', 0x4E);
    screen.Window(c.left, c.top, c.right, c.bottom);
    screen.attribute = 0x1F;
    int firstColumn = c.left, firstRow = c.top, lastRow = c.bottom;
    if (c.toEndOfLine) {
      screen.GotoXY(c.cursorX, c.cursorY);
      screen.ClrEol();
      firstColumn = c.left + c.cursorX - 1;
      firstRow = lastRow = c.top + c.cursorY - 1;
    } else {
      screen.ClrScr();
      EXPECT_EQ(screen.CursorColumn(), c.left);
      EXPECT_EQ(screen.CursorRow(), c.top);
    }
    int wrong = 0;
    for (int row = 1; row <= TextScreen::kRows; ++row) {
      for (int column = 1; column <= TextScreen::kColumns; ++column) {
        const bool cleared = row >= firstRow && row <= lastRow && column >= firstColumn && column <= c.right;
        const uint8_t ch = cleared ? ' ' : 'x', attr = cleared ? 0x1F : 0x4E;
        if (screen.CharAt(column, row) != ch || screen.AttrAt(column, row) != attr) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace

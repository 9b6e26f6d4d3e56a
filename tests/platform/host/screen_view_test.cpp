/*
 * Checks the code page 437 glyph tables, then a ScreenView that turns a TextScreen into terminal
 * output. In the fixture a test edits the screen; Refresh has the view write into a pipe, drains
 * it and feeds the bytes to an emulated terminal, whose cells, colours and cursor are then
 * compared. That terminal keeps its state between refreshes, so a partial redraw is judged on top
 * of what was drawn before.
 */
#include "platform/host/screen_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/cp437/cp437.h"
#include "tests/support/pty_harness.h"

namespace {

using platform::CursorShape;
using platform::TextScreen;
using testsupport::VtScreen;

TEST(Cp437, GlyphsAsUtf8) {
  struct Case {
    const char* name;
    uint8_t ch;
    const char* expected;
  };
  const Case cases[] = {
      {"nul is a blank", 0x00, " "},
      {"smiley", 0x01, "\xE2\x98\xBA"},
      {"bell's bullet", 0x07, "\xE2\x80\xA2"},
      {"escape's arrow", 0x1B, "\xE2\x86\x90"},
      {"plain letter", 'A', "A"},
      {"house", 0x7F, "\xE2\x8C\x82"},
      {"C cedilla", 0x80, "\xC3\x87"},
      {"light shade", 0xB0, "\xE2\x96\x91"},
      {"horizontal line", 0xC4, "\xE2\x94\x80"},
      {"double corner", 0xC9, "\xE2\x95\x94"},
      {"sharp s", 0xE1, "\xC3\x9F"},
      {"square", 0xFE, "\xE2\x96\xA0"},
      {"no-break space", 0xFF, "\xC2\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Cp437ToUtf8(c.ch), c.expected);
  }
}

// Byte 0 is left out because it is drawn as a blank, the glyph 0x20 already has, so it cannot lead
// back to one byte.
TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
  for (int ch = 1; ch < 256; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(platform::Cp437FromUnicode(platform::Cp437ToUnicode(static_cast<uint8_t>(ch))), ch);
  }
  EXPECT_EQ(platform::Cp437FromUnicode(0x20AC), -1);  // the euro sign has no PC glyph
}

// A view drawing into a pipe; what it wrote is read back and shown by libvterm.
class ScreenViewTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTerminal("xterm"); }
  void TearDown() override {
    // The view goes first, so that its destructor still finds the descriptor open.
    view.reset();
    close(fds[0]);
    close(fds[1]);
  }
  // Starts over with a new pipe and view. TERM is set before the view is built, so the view can
  // suit its output to that terminal; screen and terminal keep their contents.
  void UseTerminal(const char* term) {
    if (fds[0] >= 0) TearDown();
    setenv("TERM", term, 1);
    ASSERT_EQ(pipe(fds), 0);
    // The write end stays open in this process, so a blocking read of the drained pipe would wait
    // for ever; here it fails and ends the loop in Written.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Nobody reads while the view draws, so a whole refresh must fit in the pipe or the write
    // would hang.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    view = std::make_unique<platform::ScreenView>(fds[1]);
  }
  std::string Written() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }
  std::string Refresh() {
    view->Refresh(screen);
    std::string bytes = Written();
    terminal.Feed(bytes);
    return bytes;
  }

  // -1 tells the first UseTerminal that there is nothing to tear down yet.
  int fds[2] = {-1, -1};
  std::unique_ptr<platform::ScreenView> view;
  TextScreen screen;
  VtScreen terminal;
};

TEST_F(ScreenViewTest, ShowsGlyphsAndColours) {
  struct Cell {
    const char* name;
    int column, row;
    uint8_t ch, attr;
    const char* glyph;
  };
  // An attribute holds the foreground in its low four bits, the background in the next three and
  // blinking in the top one: 0x1E is 14 on 1, yellow on blue.
  const Cell cells[] = {
      {"grey letter", 1, 1, 'A', 0x07, "A"},
      {"yellow on blue corner", 2, 1, 0xC9, 0x1E, "\xE2\x95\x94"},
      {"blinking light red smiley", 3, 1, 0x01, 0x8C, "\xE2\x98\xBA"},
      {"nul as a blank", 4, 1, 0x00, 0x70, " "},
      {"dark grey block", 40, 12, 0xDB, 0x08, "\xE2\x96\x88"},
      {"white on magenta", 80, 24, 'w', 0x5F, "w"},
      {"last cell does not scroll", 80, 25, 0xFE, 0x4A, "\xE2\x96\xA0"},
  };
  for (const Cell& c : cells) screen.PutCell(c.column, c.row, c.ch, c.attr);
  Refresh();
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal.CellText(c.column, c.row), c.glyph);
    EXPECT_EQ(terminal.CellColours(c.column, c.row).PcAttribute(), c.attr);
  }
}

TEST_F(ScreenViewTest, EveryByteTakesOneCell) {
  // With 64 bytes to a row they fill rows 1 to 4: byte 200 goes to column 1 + 8 = 9, row 1 + 3 =
  // 4.
  for (int ch = 0; ch < 256; ++ch) screen.PutCell(1 + ch % 64, 1 + ch / 64, static_cast<uint8_t>(ch), 0x07);
  Refresh();
  for (int ch = 0; ch < 256; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(terminal.CellText(1 + ch % 64, 1 + ch / 64), platform::Cp437ToUtf8(static_cast<uint8_t>(ch)));
  }
  // A control byte sent raw, such as 0x0A, would move the cursor and could push glyphs down to
  // this row.
  EXPECT_EQ(terminal.RowText(5), "");
}

TEST_F(ScreenViewTest, RedrawsOnlyWhatChanged) {
  screen.Write("loading..");
  Refresh();
  EXPECT_EQ(terminal.RowText(1), "loading..");
  EXPECT_EQ(Refresh(), "");

  screen.PutCell(30, 10, 'X', 0x0E);
  std::string bytes = Refresh();
  // The bound leaves room for a cursor move, a colour and one glyph, but not for drawing a row of
  // 80 cells again.
  EXPECT_LT(bytes.size(), 40u) << bytes;
  EXPECT_EQ(terminal.RowText(10), std::string(29, ' ') + "X");
  EXPECT_EQ(terminal.CellColours(30, 10).PcAttribute(), 0x0E);
  EXPECT_EQ(terminal.RowText(1), "loading..");
}

TEST_F(ScreenViewTest, FollowsTheCursorAndItsShape) {
  screen.Write("x");
  // This has to follow Write, which moves the cursor itself.
  screen.SetCursorAbsolute(5, 3);
  screen.cursorShape = CursorShape::Block;
  Refresh();
  EXPECT_EQ(terminal.CursorColumn(), 5);
  EXPECT_EQ(terminal.CursorRow(), 3);
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_EQ(terminal.Cursor(), testsupport::CursorLook::Block);

  screen.cursorShape = CursorShape::Hidden;
  Refresh();
  EXPECT_FALSE(terminal.CursorVisible());

  screen.cursorShape = CursorShape::Underline;
  screen.SetCursorAbsolute(70, 20);
  Refresh();
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_EQ(terminal.Cursor(), testsupport::CursorLook::Underline);
  EXPECT_EQ(terminal.CursorColumn(), 70);
  EXPECT_EQ(terminal.CursorRow(), 20);
}

TEST_F(ScreenViewTest, EarlierTerminalLinesMoveToTheScrollback) {
  terminal.Feed("$ earlier command\r\n");
  screen.Write("picture");
  // The first drawing must scroll the old rows off the top, not overwrite them, for the command to
  // be found in the scrollback.
  Refresh();
  ASSERT_FALSE(terminal.Scrollback().empty());
  EXPECT_EQ(terminal.Scrollback().front(), "$ earlier command");
  EXPECT_EQ(terminal.RowText(1), "picture");
}

TEST_F(ScreenViewTest, UntouchedScreenLeavesTheTerminalAlone) {
  EXPECT_EQ(Refresh(), "");
  view->Restore();
  EXPECT_EQ(Written(), "");
}

TEST_F(ScreenViewTest, RestoreLeavesThePictureWithTheCursorBelow) {
  struct Case {
    const char* name;
    int column, row;
    int expectedRow;
  };
  const Case cases[] = {
      {"cursor at a line's start stays on it", 1, 2, 2},
      {"cursor inside a line goes to the next", 10, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restore ends a view's work for good, as the last check of this loop shows, so each case
    // needs a new one.
    UseTerminal("xterm");
    VtScreen shown;
    screen = TextScreen();
    screen.attribute = 0x1F;
    screen.Write("loading..\r\n");
    screen.SetCursorAbsolute(c.column, c.row);
    screen.cursorShape = CursorShape::Hidden;
    // Called on the view, not through the fixture's Refresh, so that the drawing and the restore
    // stay in the pipe and reach the case's own terminal together.
    view->Refresh(screen);
    view->Restore();
    shown.Feed(Written());
    EXPECT_EQ(shown.RowText(1), "loading..");
    EXPECT_EQ(shown.CursorRow(), c.expectedRow);
    EXPECT_EQ(shown.CursorColumn(), 1);
    EXPECT_TRUE(shown.CursorVisible());
    // What the shell writes next comes in the terminal's own colours.
    shown.Feed("$");
    // -1 stands for the terminal's default colour; the white on blue of 0x1F must not leak into
    // it.
    EXPECT_EQ(shown.CellColours(1, c.expectedRow).fg, -1);
    EXPECT_EQ(shown.CellColours(1, c.expectedRow).bg, -1);

    view->Restore();
    view->Refresh(screen);
    EXPECT_EQ(Written(), "") << "only the first restore writes; a refresh after it does nothing";
  }
}

TEST_F(ScreenViewTest, LinuxConsoleShowsBrightColoursAsBold) {
  UseTerminal("linux");
  screen.PutCell(1, 1, 'Y', 0x0E);
  screen.PutCell(2, 1, 'b', 0x01);
  Refresh();
  // Colour 14 is 8 + 6: the 8 becomes bold, and the PC's 6 is the terminal's 3, because the two
  // number red and blue the other way round.
  testsupport::CellColour bright = terminal.CellColours(1, 1);
  EXPECT_TRUE(bright.bold);
  EXPECT_EQ(bright.fg, 3);
  EXPECT_EQ(bright.PcForeground(), 14);
  EXPECT_FALSE(terminal.CellColours(2, 1).bold);
  EXPECT_EQ(terminal.CellColours(2, 1).PcForeground(), 1);
}

}  // namespace

// The colour-code writer and the ANSI echo: one design, a few deliberate differences.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/interpreters/screen_fixture.h"

namespace screentest {
namespace {

// One input and the state expected after it; rows and cells that are not listed are not compared.
// The attribute uses -1 for unchecked because 0, black on black, is a valid value.
struct Case {
  const char* name;
  std::string input;
  std::vector<RowText> rows;
  std::vector<CellColour> cells;
  int cursorColumn = 0, cursorRow = 0;  // 0: not checked
  int attr = -1;                        // the console's attribute afterwards; -1: not checked
};

// Lets one table of cases run through several interpreters, with the name telling in a failure
// message which of them went wrong.
struct Writer {
  const char* name;
  std::function<void(std::string_view)> write;
};

const std::vector<Writer> kBothWriters = {{"LocalWriteCoded", screen::LocalWriteCoded},
                                          {"AnsiEcho", screen::AnsiEcho}};

class TextInterpreterTest : public ScreenTest {
 protected:
  // Compares the screen with a case after the input has been written; it neither resets nor writes
  // anything itself.
  void Check(const Case& c) {
    ExpectRows(c.rows);
    ExpectCells(c.cells);
    if (c.cursorColumn != 0) ExpectCursor(c.cursorColumn, c.cursorRow);
    if (c.attr >= 0) {
      // This is the colour the next character would get, which the cells cannot show: after
      // "`%Word`0" the word's cells hold 0x0F while the console already stands at 0x0A.
      EXPECT_EQ(Scr().attribute, c.attr);
    }
  }
};

// What the two text interpreters do alike.
TEST_F(TextInterpreterTest, AnsiSequencesShared) {
  // Numbers are read two digits at a time, so 100 acts as 10 and then 0, and the 0 resets the
  // colour; H takes row 12 from 123. A move that would leave the screen is dropped whole instead
  // of being capped: from column 9, 8D reaches column 1 but 9D stays at 9. Letters that are no
  // command do not end a sequence, so in "?7hxyzm" only the m does, and it acts like an empty m,
  // giving 0x08 at the start.
  const std::vector<Case> cases = {
      {"a reset with a foreground puts the background to black",
       "\x1B[44m\x1B[0;31mX",
       {{1, "X"}},
       {{1, 1, 0x04}}},
      {"a reset with a background puts the foreground to grey",
       "\x1B[31m\x1B[0;44mX",
       {{1, "X"}},
       {{1, 1, 0x17}}},
      {"bold stays set for later colours", "\x1B[1;33mA\x1B[33mB", {{1, "AB"}}, {{1, 1, 0x0E}, {2, 1, 0x0E}}},
      {"0 resets to grey on black", "\x1B[1;5;31;44mA\x1B[0mB", {{1, "AB"}}, {{1, 1, 0x9C}, {2, 1, 0x07}}},
      {"empty m brightens the current colour", "\x1B[32mA\x1B[mB", {{1, "AB"}}, {{1, 1, 0x02}, {2, 1, 0x0A}}},
      {"empty m at start brightens black", "\x1B[mX", {{1, "X"}}, {{1, 1, 0x08}}},
      {"0 with a background only", "\x1B[0;44mX", {}, {{1, 1, 0x17}}},
      {"0 with a foreground clears the background", "\x1B[44m\x1B[0;31mX", {}, {{1, 1, 0x04}}},
      {"bold after 0 gives white", "\x1B[0;1mX", {}, {{1, 1, 0x0F}}},
      {"blink with a colour", "\x1B[5;31mX", {}, {{1, 1, 0x84}}},
      {"100 is read as 10 and 0", "\x1B[31m\x1B[100mX", {}, {{1, 1, 0x07}}},
      {"1 alone brightens", "\x1B[31m\x1B[1mX", {}, {{1, 1, 0x0C}}},
      {"background keeps the foreground", "\x1B[46mX", {}, {{1, 1, 0x37}}},
      {"J is handled like m", "\x1B[31m\x1B[0JX", {}, {{1, 1, 0x07}}},
      {"blink waits for or takes the next colour", "\x1B[5m\x1B[33mX", {}, {{1, 1, 0x86}}},
      {"2J clears the screen", "ABC\r\nDEF\x1B[2JX", {{1, "X"}, {2, ""}}, {}, 2, 1},
      {"2m clears the screen too", "ABC\x1B[2mX", {{1, "X"}}, {}, 2, 1},
      {"H with row and column", "\x1B[5;10HX", {{5, "         X"}}, {}, 11, 5},
      {"H alone goes home", "ABC\x1B[HX", {{1, "XBC"}}, {}, 2, 1},
      {"H reads two digits of 123", "\x1B[123HX", {{12, "X"}}, {}, 2, 12},
      {"H without a row", "\x1B[;5HX", {{1, "    X"}}, {}, 6, 1},
      {"f like H", "\x1B[2;3fX", {{2, "  X"}}, {}, 4, 2},
      {"H off the screen is ignored", "AB\x1B[30;90HX", {{1, "ABX"}}, {}, 4, 1},
      {"C past the edge does not move", "\x1B[99CX", {{1, "X"}}, {}, 2, 1},
      {"C within the screen", "\x1B[5CX", {{1, "     X"}}, {}, 7, 1},
      // The last cell each move may reach, and one beyond it.
      {"C to column 80", "\x1B[79CX", {{1, std::string(79, ' ') + "X"}}, {}, 1, 2},
      {"C one beyond column 80", "A\x1B[79CX", {{1, "AX"}}, {}, 3, 1},
      {"D to column 1", "\x1B[1;9H\x1B[8DX", {{1, "X"}}, {}, 2, 1},
      {"D one beyond column 1", "\x1B[1;9H\x1B[9DX", {{1, "        X"}}, {}, 10, 1},
      {"B to row 25", "\x1B[20B\x1B[4BX", {{25, "X"}}, {}, 2, 25},
      {"B one beyond row 25", "\x1B[24;1H\x1B[2BX", {{24, "X"}}, {}, 2, 24},
      {"A to row 1", "\x1B[9;1H\x1B[8AX", {{1, "X"}}, {}, 2, 1},
      {"A within the screen", "\x1B[5;5H\x1B[4AX", {{1, "    X"}}, {}, 6, 1},
      {"A past the top does not move", "\x1B[5;5H\x1B[5AX", {{1, ""}, {5, "    X"}}, {}, 6, 5},
      {"A without a number moves one", "\x1B[3;1H\x1B[AX", {{2, "X"}}, {}, 2, 2},
      {"B to the last row", "\x1B[24;1H\x1B[BX", {{25, "X"}}, {}, 2, 25},
      {"B past the bottom does not move", "\x1B[25;1H\x1B[BX", {{1, ""}, {25, "X"}}, {}, 2, 25},
      {"D within the screen", "\x1B[1;10H\x1B[3DX", {{1, "      X"}}, {}, 8, 1},
      {"D past the left edge does not move", "\x1B[1;3H\x1B[3DX", {{1, "  X"}}, {}, 4, 1},
      {"save and restore", "\x1B[3;7H\x1B[s\x1B[HA\x1B[uB", {{1, "A"}, {3, "      B"}}, {}, 8, 3},
      {"restore before any save is ignored", "AB\x1B[uC", {{1, "ABC"}}, {}, 4, 1},
      {"K clears to the end of the line", "ABCDEF\x1B[1;3H\x1B[K", {{1, "AB"}}, {}, 3, 1},
      {"k clears too", "ABCDEF\x1B[1;3H\x1B[k", {{1, "AB"}}, {}, 3, 1},
      {"an unlisted letter keeps collecting", "\x1B[?7hxyzmQ", {{1, "Q"}}, {{1, 1, 0x08}}, 2, 1},
      {"the next final letter runs its command", "\x1B[2;1H\x1B[?7hABC", {{1, "BC"}, {2, ""}}, {}, 3, 1},
      {"ESC without a bracket shows ESC", "A\x1BxZ", {{1, "A\x1BZ"}}, {}, 4, 1},
      {"CR stops collecting and is not shown", "AB\x1B[3\rX", {{1, "ABX"}}, {}, 4, 1},
      {"a stopped sequence joins the next one", "\x1B[5\r\x1B[;3HX", {{5, "X"}}, {}, 2, 5},
      {"character 14 shows the sequence", "\x1B[12\x0EX", {{1, "[12\x0E"}, {2, "X"}}, {}, 2, 2},
      {"form feed clears", "AB\fC", {{1, "C"}}, {}, 2, 1},
      {"tab to the next multiple of eight", "A\tB", {{1, "A      B"}}, {}, 9, 1},
      {"tab from column eight", "12345678\tX", {{1, "12345678       X"}}, {}, 17, 1},
      {"tab inside a sequence still writes", "\x1B[\t1mX", {{1, "       X"}}, {{8, 1, 0x08}}, 9, 1},
  };
  // The whole table runs through both interpreters, so a change to one that breaks the shared
  // behaviour fails under its name.
  for (const auto& w : kBothWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      // Without a fresh screen and interpreter state, the second writer would start on what the
      // first one left, and each case on the one before it.
      SetUp();
      w.write(c.input);
      Check(c);
    }
  }
}

// The backtick colour codes of the local writer.
TEST_F(TextInterpreterTest, ColourCodes) {
  // The digit after r sets the background and leaves foreground and blink alone: b is blinking
  // red, 0x84, and r2 adds 0x20 to make 0xA4 in either order. The code c puts X on row 3, since
  // two line ends follow the clearing. It also drops a sequence being collected, so the rest, 33m,
  // is shown as text, whereas 2 inside a sequence sets the foreground and lets the sequence go on
  // to its m.
  const std::vector<Case> cases = {
      {"word in 15, then 10", "`%Word`0", {{1, "Word"}}, {{1, 1, 0x0F}, {4, 1, 0x0F}}, 5, 1, 0x0A},
      {"all the foreground codes",
       "`1A`9B`!C`@D`#E`$F",
       {{1, "ABCDEF"}},
       {{1, 1, 0x01}, {2, 1, 0x09}, {3, 1, 0x0B}, {4, 1, 0x0C}, {5, 1, 0x0D}, {6, 1, 0x0E}}},
      {"b is blinking red", "`bX", {{1, "X"}}, {{1, 1, 0x84}}},
      {"a foreground keeps the background", "`r2`bX", {}, {{1, 1, 0xA4}}},
      {"a background keeps blink", "`b`r2X", {}, {{1, 1, 0xA4}}},
      {"r1 is a blue background", "`r1X", {{1, "X"}}, {{1, 1, 0x17}}},
      {"r8 acts as r0", "`r1`r8X", {{1, "X"}}, {{1, 1, 0x07}}},
      {"r9 consumes both and does nothing", "`r9X", {{1, "X"}}, {{1, 1, 0x07}}},
      {"r with a letter consumes it", "`rXY", {{1, "Y"}}, {{1, 1, 0x07}}},
      {"r at the end", "A`r", {{1, "A"}}, {}, 2, 1},
      {"backtick at the end shows nothing", "X`", {{1, "X"}}, {}, 2, 1},
      {"unknown code is consumed", "`zX", {{1, "X"}}, {{1, 1, 0x07}}},
      {"two backticks", "``X", {{1, "X"}}, {}, 2, 1},
      {"c clears and writes two line ends", "ABC`cX", {{1, ""}, {2, ""}, {3, "X"}}, {}, 2, 3},
      {"C clears too", "ABC`CX", {{1, ""}, {3, "X"}}, {}, 2, 3},
      {"c abandons a sequence", "\x1B[1`c33mX", {{3, "33mX"}}, {{1, 3, 0x07}}, 5, 3},
      {"codes work inside a sequence", "\x1B[40`2mX", {{1, "X"}}, {{1, 1, 0x02}}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Only the coded writer runs here, because the echo takes a backtick as plain text.
    screen::LocalWriteCoded(c.input);
    Check(c);
  }
}

// The cursor at column 1 of row 2 is what shows the line end, as the row's text would look the
// same without it.
TEST_F(TextInterpreterTest, CodedLineEndsTheLine) {
  screen::LocalWriteCodedLine("`2AB");
  ExpectRows({{1, "AB"}});
  ExpectCells({{1, 1, 0x02}});
  ExpectCursor(1, 2);
}

// Several calls in a row: what each interpreter keeps from one call to the next.
struct CallsCase {
  // The calls are made in order without a reset between them. The coded fields are what
  // LocalWriteCoded must leave and the echo fields what AnsiEcho must leave, with the text
  // compared on row 1 only.
  const char* name;
  std::vector<std::string> calls;
  std::string codedRow;
  std::vector<CellColour> codedCells;
  std::string echoRow;
  std::vector<CellColour> echoCells;
};

TEST_F(TextInterpreterTest, StateBetweenCalls) {
  // In the split case the writer forgets "1;3" when its call ends and shows "1mX" in grey, while
  // the echo joins the parts to 1;31 and shows X in bright red, 0x0C. For blink alone the writer
  // leaves A at 0x02 and adds the blink with the next colour, 0x86; the echo has it on A already,
  // 0x82. Colour and saved position outlast a call in both.
  const std::vector<CallsCase> cases = {
      {"blink alone: the writer waits, the echo blinks at once",
       {"\x1B[32m\x1B[5mA\x1B[33mB"},
       "AB",
       {{1, 1, 0x02}, {2, 1, 0x86}},
       "AB",
       {{1, 1, 0x82}, {2, 1, 0x86}}},
      {"backtick is plain text to the echo", {"`4X"}, "X", {{1, 1, 0x04}}, "`4X", {{1, 1, 0x07}}},
      {"bold is forgotten by the writer only",
       {"\x1B[1;33mA", "\x1B[33mB"},
       "AB",
       {{2, 1, 0x06}},
       "AB",
       {{2, 1, 0x0E}}},
      {"a split sequence joins in the echo only",
       {"\x1B[1;3", "1mX"},
       "1mX",
       {{1, 1, 0x07}},
       "X",
       {{1, 1, 0x0C}}},
      {"the current colour is kept by both",
       {"\x1B[32m", "\x1B[mX"},
       "X",
       {{1, 1, 0x0A}},
       "X",
       {{1, 1, 0x0A}}},
      {"the saved position is kept by both",
       {"\x1B[1;7H\x1B[s", "\x1B[HA\x1B[uX"},
       "A     X",
       {},
       "A     X",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& text : c.calls) screen::LocalWriteCoded(text);
    EXPECT_EQ(testsupport::ScreenRow(1), c.codedRow) << "LocalWriteCoded";
    ExpectCells(c.codedCells);
    // The echo must start from the same blank screen and state as the writer did, or the writer's
    // text and colour would count as its own.
    SetUp();
    for (const auto& text : c.calls) screen::AnsiEcho(text);
    EXPECT_EQ(testsupport::ScreenRow(1), c.echoRow) << "AnsiEcho";
    ExpectCells(c.echoCells);
  }
}

TEST_F(TextInterpreterTest, ResetAnsiEchoDropsTheSequenceAndIntensity) {
  // Leaves bright green, 0x0A, on the console and a sequence cut after its 4. Without the reset
  // the next call's "4m" would complete it to 44, a blue background, and would not be shown.
  screen::AnsiEcho("\x1B[1;32m\x1B[4");
  screen::ResetAnsiEcho();
  screen::AnsiEcho("4mA\x1B[33mB");
  // The colour on the console stays; the half sequence and the bold are gone.
  ExpectRows({{1, "4mAB"}});
  // The 4 and the A still have the bright green from before the reset. B takes colour 33 without
  // the intensity, so it is 0x06 and not 0x0E.
  ExpectCells({{1, 1, 0x0A}, {3, 1, 0x0A}, {4, 1, 0x06}});
}

// A text cut anywhere into two calls to the echo gives the same screen as in one call.
TEST_F(TextInterpreterTest, EchoSplitAnywhere) {
  // Mixes colours, a cursor move, save and restore, line clearing, a letter that is no command and
  // an empty m, so that the cuts fall within numbers, between ESC and bracket and between whole
  // commands.
  const std::string text = "A\x1B[1;5;31;44mB\x1B[2;3HC\x1B[s\x1B[KD\x1B[u\x1B[0mE\x1B[?25hF\x1B[mG";
  screen::AnsiEcho(text);
  // This has to be a copy: Scr() returns the global screen itself, which SetUp replaces in the
  // loop below.
  const platform::TextScreen whole = Scr();
  // Both ends are included, so the first and last cuts pass one empty text, which must change
  // nothing.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SetUp();
    screen::AnsiEcho(std::string_view(text).substr(0, cut));
    screen::AnsiEcho(std::string_view(text).substr(cut));
    // Comparing the whole screen memory catches a difference in any cell. The cursor and the
    // current attribute are checked apart from it.
    EXPECT_EQ(0, std::memcmp(Scr().Memory(), whole.Memory(), platform::TextScreen::kBytes));
    ExpectCursor(whole.WhereX(), whole.WhereY());
    EXPECT_EQ(Scr().attribute, whole.attribute);
  }
}

}  // namespace
}  // namespace screentest

// The character-stream ANSI interpreter used by the cursor-up writer.
#include <string>
#include <vector>

#include "tests/interpreters/screen_fixture.h"

namespace screentest {
namespace {

// One input and what the screen must show after it. Rows and cells that are not listed are not
// compared, so a case with both lists empty checks the cursor alone. Columns and rows count from
// 1, which leaves 0 free to mean unchecked.
struct Case {
  const char* name;
  std::string input;
  std::vector<RowText> rows;
  std::vector<CellColour> cells;
  int cursorColumn = 0, cursorRow = 0;  // 0: not checked
};

using CharInterpreterTest = ScreenTest;

TEST_F(CharInterpreterTest, Sequences) {
  // Y lands in column 80 of row 25 and the cursor stays there, so Z overwrites it. The row then
  // holds 79 blanks and Z, and TOP still on row 1 proves that nothing scrolled.
  const std::string lastRow(79, ' ');
  // The attribute byte is blink 0x80, background times 16, intensity 0x08 and foreground. Bold red
  // on blue is 0x08 + 0x04 + 0x10 = 0x1C; reverse swaps the two colours and loses the intensity,
  // which gives 0x41, or 0xC1 with blink. Moves past an edge are capped here, while the text
  // interpreters ignore them.
  const std::vector<Case> cases = {
      {"ESC and the next character are dropped", "A\x1BxB", {{1, "AB"}}, {}, 3, 1},
      {"empty m resets", "\x1B[31m\x1B[mX", {}, {{1, 1, 0x07}}},
      {"0 resets to grey on black", "\x1B[1;5;31;44m\x1B[0mX", {}, {{1, 1, 0x07}}},
      {"2 in m is ignored", "\x1B[31mAB\x1B[2mX", {{1, "ABX"}}, {{3, 1, 0x04}}},
      {"colour keeps the intensity", "\x1B[1m\x1B[32mX", {}, {{1, 1, 0x0A}}},
      {"bold red on blue", "\x1B[1;31;44mX", {}, {{1, 1, 0x1C}}},
      {"intensity after the colour", "\x1B[31;1mX", {}, {{1, 1, 0x0C}}},
      {"blink", "\x1B[5;32mX", {}, {{1, 1, 0x82}}},
      {"reverse swaps and drops intensity", "\x1B[1;31;44m\x1B[7mX", {}, {{1, 1, 0x41}}},
      {"reverse keeps blink", "\x1B[5;31;44m\x1B[7mX", {}, {{1, 1, 0xC1}}},
      {"other numbers are ignored", "\x1B[31m\x1B[22;99mX", {}, {{1, 1, 0x04}}},
      {"H with row and column", "\x1B[5;10HX", {{5, "         X"}}, {}, 11, 5},
      {"H alone goes home", "ABC\x1B[HX", {{1, "XBC"}}, {}, 2, 1},
      {"H with a row only", "\x1B[4HX", {{4, "X"}}, {}, 2, 4},
      {"H is capped at the screen", "\x1B[99;99H", {}, {}, 80, 25},
      {"H zeros count as one", "\x1B[3;3H\x1B[0;0HX", {{1, "X"}}, {}, 2, 1},
      {"f like H", "\x1B[2;3fX", {{2, "  X"}}, {}, 4, 2},
      {"C stops at column 80", "\x1B[99C", {}, {}, 80, 1},
      {"A stops at row 1", "\x1B[3;3H\x1B[9A", {}, {}, 3, 1},
      {"A without a number moves one", "\x1B[3;3H\x1B[A", {}, {}, 3, 2},
      {"A with 0 moves one", "\x1B[3;3H\x1B[0A", {}, {}, 3, 2},
      {"B stops at row 25", "\x1B[30B", {}, {}, 1, 25},
      {"D stops at column 1", "\x1B[1;5H\x1B[9D", {}, {}, 1, 1},
      // Within the screen each move goes exactly its count.
      {"D moves its count", "\x1B[1;9H\x1B[3D", {}, {}, 6, 1},
      {"C moves its count", "\x1B[1;9H\x1B[3C", {}, {}, 12, 1},
      {"B moves its count", "\x1B[2;1H\x1B[3B", {}, {}, 1, 5},
      {"A moves its count", "\x1B[9;1H\x1B[3A", {}, {}, 1, 6},
      {"an unlisted character abandons the sequence", "\x1B[?7hX", {{1, "7hX"}}, {}, 4, 1},
      {"the abandoning letter is dropped", "\x1B[3xY", {{1, "Y"}}, {}, 2, 1},
      {"J clears whatever the parameter", "AB\r\nCD\x1B[0J", {{1, ""}, {2, ""}}, {}, 1, 1},
      {"K clears to the end of the line", "ABCDEF\x1B[1;3H\x1B[K", {{1, "AB"}}, {}, 3, 1},
      {"save and restore", "\x1B[3;7H\x1B[s\x1B[HA\x1B[uB", {{1, "A"}, {3, "      B"}}, {}, 8, 3},
      {"restore before any save is ignored", "AB\x1B[uC", {{1, "ABC"}}, {}, 4, 1},
      {"tab moves without writing", "ABCDEFGHIJ\r\tX", {{1, "ABCDEFGXIJ"}}, {}, 9, 1},
      {"tab from column 8", "\x1B[1;8H\t", {}, {}, 16, 1},
      {"tab near the edge goes to 80", "\x1B[1;75H\t", {}, {}, 80, 1},
      {"tab past column 80 is ignored", "\x1B[1;80H\t", {}, {}, 80, 1},
      {"form feed clears", "AB\fC", {{1, "C"}}, {}, 2, 1},
      {"CR and LF are console controls", "AB\r\nC", {{1, "AB"}, {2, "C"}}, {}, 2, 2},
      {"the last cell is written without scrolling",
       "TOP\x1B[25;80HYZ",
       {{1, "TOP"}, {25, lastRow + "Z"}},
       {},
       80,
       25},
      {"a line feed at the last cell still scrolls", "TOP\r\nNEXT\x1B[25;80H\n", {{1, "NEXT"}}, {}, 80, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own fresh start: a saved position, a colour or a half-read sequence from
    // the case before would change the result.
    SetUp();
    FeedChars(c.input);
    ExpectRows(c.rows);
    ExpectCells(c.cells);
    if (c.cursorColumn != 0) ExpectCursor(c.cursorColumn, c.cursorRow);
  }
}

// The last-cell rule is for the whole screen only; a smaller window wraps and scrolls as usual.
TEST_F(CharInterpreterTest, LastCellOfASmallerWindowScrolls) {
  Scr().Window(1, 1, 80, 24);
  // Z fills the window's last cell, the cursor wraps and the window scrolls up by one. TOP is
  // pushed out, Z's row moves from 24 to 23, and row 25 outside the window stays blank.
  FeedChars("TOP\x1B[24;80HZ");
  const std::string lastRow = std::string(79, ' ').append("Z");
  ExpectRows({{1, ""}, {23, lastRow}, {25, ""}});
  ExpectCursor(1, 24);
}

TEST_F(CharInterpreterTest, SequenceStateCarriesOverBetweenCharacters) {
  // The cut falls inside a number: the 3 kept from this call and the 1 that opens the next make
  // 31, so with the 1 for intensity X is bright red, 0x0C.
  FeedChars("\x1B[1;3");
  FeedChars("1mX");
  ExpectCells({{1, 1, 0x0C}});
  // The second cut, right after ESC, starts from plain text again. The screen is not cleared, so X
  // is still on row 1 and only row 5 is compared.
  screen::ResetInterpreters();
  FeedChars("\x1B");
  FeedChars("[5;5HY");
  ExpectRows({{5, "    Y"}});
}

}  // namespace
}  // namespace screentest

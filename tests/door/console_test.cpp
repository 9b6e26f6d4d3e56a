/*
 * Drives the door console's output and key input and checks both ends at once: the exact bytes the
 * caller receives in line->sent, and the local screen together with the colours kept in DoorState.
 * The fixture starts each test with an open port, remote mode and graphics mode 2, and a test
 * changes just the settings it is about. Bytes in line->sent accumulate, so a test that checks
 * several outputs separately clears it between them.
 */
#include "door/console.h"

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;
using testsupport::DoorConsoleTest;

// A foreground is 0 to 31: the low three bits are the hue, 8 adds bright and 16 adds blink. So 30
// is 16 + 8 + 6, sent as 1;5;33, because PC hue 6 is ANSI colour 3. An attribute can be added by
// itself, but dropping one takes a reset (0), which also loses the background. That is why 12 to 1
// on red sends 0;34;41, while 2 to 1 on red needs just 34.
struct SgrCase {
  uint8_t newColour, previous, background;
  const char* sent;
};

// One new colour from each range against one previous colour from each range, on black and on
// red; the low bits differ so that a wrong table entry shows.
constexpr SgrCase kSgrCases[] = {
    {1, 2, 0, "\x1B[34m"},
    {1, 12, 0, "\x1B[0;34m"},
    {1, 18, 0, "\x1B[0;34m"},
    {1, 28, 0, "\x1B[0;34m"},
    {1, 2, 4, "\x1B[34m"},
    {1, 12, 4, "\x1B[0;34;41m"},
    {1, 18, 4, "\x1B[0;34;41m"},
    {1, 28, 4, "\x1B[0;34;41m"},
    {10, 2, 0, "\x1B[1;32m"},
    {10, 12, 0, "\x1B[32m"},
    {10, 18, 0, "\x1B[0;1;32m"},
    {10, 28, 0, "\x1B[0;1;32m"},
    {10, 2, 4, "\x1B[1;32m"},
    {10, 12, 4, "\x1B[32m"},
    {10, 18, 4, "\x1B[0;1;32;41m"},
    {10, 28, 4, "\x1B[0;1;32;41m"},
    {20, 2, 0, "\x1B[5;31m"},
    {20, 12, 0, "\x1B[0;5;31m"},
    {20, 18, 0, "\x1B[31m"},
    {20, 28, 0, "\x1B[0;5;31m"},
    {20, 2, 4, "\x1B[5;31m"},
    {20, 12, 4, "\x1B[0;5;31;41m"},
    {20, 18, 4, "\x1B[31m"},
    {20, 28, 4, "\x1B[0;5;31;41m"},
    {30, 2, 0, "\x1B[1;5;33m"},
    {30, 12, 0, "\x1B[5;33m"},
    {30, 18, 0, "\x1B[1;33m"},
    {30, 28, 0, "\x1B[33m"},
    {30, 2, 4, "\x1B[1;5;33m"},
    {30, 12, 4, "\x1B[5;33m"},
    {30, 18, 4, "\x1B[1;33m"},
    {30, 28, 4, "\x1B[33m"},
    // Grey on black is always the reset; the examples of the colour table.
    {7, 14, 0, "\x1B[0m"},
    {7, 22, 0, "\x1B[0m"},
    {7, 14, 4, "\x1B[0;37;41m"},
    {14, 7, 0, "\x1B[1;33m"},
    {2, 14, 0, "\x1B[0;32m"},
    {2, 14, 4, "\x1B[0;32;41m"},
};

TEST_F(DoorConsoleTest, SetForegroundSendsTheParametersOfItsTable) {
  for (const auto& c : kSgrCases) {
    SCOPED_TRACE(testing::Message() << int(c.previous) << " -> " << int(c.newColour) << " on "
                                    << int(c.background));
    line->sent.clear();
    // The previous colours are set directly in the state, so nothing is sent for them and the text
    // checked below comes from the one call.
    DoorState.CurrentForeground = c.previous;
    DoorState.CurrentBackground = c.background;
    door::SetForeground(c.newColour);
    EXPECT_EQ(line->sent, c.sent);
    EXPECT_EQ(DoorState.CurrentForeground, c.newColour);
  }
}

TEST_F(DoorConsoleTest, ColourChangesThatChangeNothingSendNothing) {
  DoorState.CurrentForeground = 3;
  DoorState.CurrentBackground = 0;
  // Deliberately not the attribute for colour 3 on 0, so a needless rewrite of the local attribute
  // would show. The calls below repeat the colour in force or pass the first value out of range,
  // 32 for foregrounds and 8 for backgrounds.
  platform::Screen().attribute = 0x1E;
  door::SetForeground(3);
  door::SetForeground(32);
  door::SetBackground(0);
  door::SetBackground(8);
  EXPECT_EQ(line->sent, "");
  EXPECT_EQ(platform::Screen().attribute, 0x1E);
}

TEST_F(DoorConsoleTest, SetBackgroundResetsOnlyForGreyOnBlack) {
  DoorState.CurrentForeground = 7;
  DoorState.CurrentBackground = 1;
  // Grey on black is the terminal's default, so the plain reset is enough here. With foreground
  // 12, further down, a reset would lose the bright red, so black is sent as 40 instead.
  door::SetBackground(0);
  door::SetBackground(5);
  DoorState.CurrentForeground = 12;
  door::SetBackground(0);
  EXPECT_EQ(line->sent, "\x1B[0m\x1B[45m\x1B[40m");
}

TEST_F(DoorConsoleTest, LocalAttributeFollowsColoursUnlessMono) {
  DoorState.CurrentForeground = 7;
  DoorState.CurrentBackground = 1;
  platform::Screen().attribute = 0x17;
  door::SetForeground(20);
  // The attribute is blink 0x80 + background 1 in the high half (0x10) + hue 4 = 0x94. Background
  // 6 then replaces just the middle bits, giving 0xE4.
  EXPECT_EQ(platform::Screen().attribute, 0x94);  // blinking red on blue
  door::SetBackground(6);
  EXPECT_EQ(platform::Screen().attribute, 0xE4);
  // With local colour off the screen attribute stays as it was, yet the stored colours still move
  // on and the caller still gets the sequence.
  DoorState.LocalColor = false;
  line->sent.clear();
  door::SetForeground(9);
  EXPECT_EQ(platform::Screen().attribute, 0xE4);
  EXPECT_EQ(DoorState.LocalForeground, 9);
  EXPECT_EQ(DoorState.CurrentForeground, 9);
  EXPECT_NE(line->sent, "");
}

TEST_F(DoorConsoleTest, PlainTextModeSendsNoColourButStillClearsAndMoves) {
  DoorState.GraphicsMode = 1;
  DoorState.CurrentForeground = 7;
  door::SetForeground(14);
  door::SetBackground(4);
  door::ClearScreen();
  door::MoveCursor(1, 5);
  // MoveCursor takes column then row, while the sequence carries row then column: (1, 5) goes out
  // as 5;1.
  EXPECT_EQ(line->sent, "\x1B[2J\x1B[H\x1B[5;1f");
  // The colours still apply locally as yellow on red, 0x4E; the mask leaves the blink bit out of
  // the comparison.
  EXPECT_EQ(platform::Screen().attribute & 0x7F, 0x4E);
  EXPECT_EQ(platform::Screen().WhereY(), 5);
}

TEST_F(DoorConsoleTest, LocalModeSendsNothingAndWritesLocally) {
  DoorState.LocalMode = true;
  door::DoorWriteLine("Hi");
  door::ClearScreen();
  door::MoveCursor(3, 2);
  door::DoorWrite("x");
  door::SendToPort("y");
  EXPECT_EQ(line->sent, "");
  EXPECT_EQ(platform::Screen().CharAt(3, 2), 'x');
}

TEST_F(DoorConsoleTest, NothingIsSentBeforeThePortIsOpen) {
  DoorState.PortOpen = false;
  door::DoorWrite("early");
  EXPECT_EQ(line->sent, "");
  EXPECT_EQ(platform::Screen().RowText(1).substr(0, 5), "early");
}

TEST_F(DoorConsoleTest, DoorWriteLineSendsTheLineEndInOneText) {
  door::DoorWriteLine("abc");
  EXPECT_EQ(line->sent, "abc\r\n");
  EXPECT_EQ(platform::Screen().CursorRow(), 2);
  EXPECT_EQ(platform::Screen().CursorColumn(), 1);
}

struct KeyCase {
  const char* name;
  std::string remote;          // bytes from the caller, all arrived at once
  std::vector<uint8_t> local;  // local keyboard codes
  std::vector<uint8_t> keys;   // what successive GetKey calls return
};

TEST_F(DoorConsoleTest, GetKeyDecodesEscapesAndDiscardsControlKeys) {
  // Arrows from either side end as the same codes: up 5, down 24, right 4, left 19. A local
  // extended key arrives as 0 followed by its scan code. Ctrl-N is discarded by itself but
  // returned when it follows an escape. The string holding a zero byte needs its explicit length,
  // since a plain literal would end at the zero.
  const KeyCase cases[] = {
      {"arrow up", "\x1B[A", {}, {5}},
      {"arrows", "\x1B[B\x1B[C\x1B[D", {}, {24, 4, 19}},
      {"lone escape", "\x1B", {}, {27}},
      {"escape then letter", "\x1Bq", {}, {27, 'q'}},
      {"unknown final discarded", "\x1B[Zk", {}, {'k'}},
      {"digit and tilde discarded", "\x1B[2~k", {}, {'k'}},
      {"ctrl-a and ctrl-n discarded", "\x01\x0Ek", {}, {'k'}},
      {"escape then ctrl-n", "\x1B\x0E", {}, {27, 14}},
      {"zero from caller dropped", std::string("\0k", 2), {}, {'k'}},
      {"letters as typed", "aZ", {}, {'a', 'Z'}},
      {"local home", "", {0, 71}, {71}},
      {"local F1", "", {0, 59}, {59}},
      {"local arrows", "", {0, 72, 0, 80, 0, 77, 0, 75}, {5, 24, 4, 19}},
      {"local insert", "", {0, 82}, {20}},
      {"local alt-x not a hot key", "", {0, 45}, {45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line->incoming.assign(c.remote.begin(), c.remote.end());
    keyboard.keys.assign(c.local.begin(), c.local.end());
    // Cleared so that a key read ahead in one case cannot turn up in the next.
    DoorState.PendingKey = 0;
    for (uint8_t expected : c.keys) EXPECT_EQ(door::GetKey(), expected);
    // Both sources of leftovers must be empty: discarded bytes have been taken off the line, and a
    // key read ahead after an escape has been handed out.
    EXPECT_TRUE(line->incoming.empty());
    EXPECT_EQ(DoorState.PendingKey, 0);
  }
}

TEST_F(DoorConsoleTest, KeyFromRemoteTellsWhichSideTyped) {
  line->Feed("a");
  EXPECT_EQ(door::GetKey(), 'a');
  EXPECT_TRUE(DoorState.KeyFromRemote);
  keyboard.keys = {'b'};
  EXPECT_EQ(door::GetKey(), 'b');
  EXPECT_FALSE(DoorState.KeyFromRemote);
}

TEST_F(DoorConsoleTest, KeyWaitingInLocalModeLooksOnlyAtTheKeyboard) {
  DoorState.LocalMode = true;
  // This byte stays on the line unread, so KeyWaiting must turn true through the local key alone.
  line->Feed("x");
  EXPECT_FALSE(door::KeyWaiting());
  keyboard.keys = {'y'};
  EXPECT_TRUE(door::KeyWaiting());
  EXPECT_EQ(door::GetKey(), 'y');
}

TEST_F(DoorConsoleTest, MorePromptLeavesThePromptBlankedLocally) {
  DoorState.CurrentForeground = 7;
  DoorState.CurrentBackground = 0;
  line->Feed("x");
  door::MorePrompt();
  // The caller gets just the backspaces; the blanks are written on the local screen. Restoring
  // grey on black is the plain reset.
  EXPECT_EQ(line->sent, "\x1B[32m<More>\b\b\b\b\b\b\x1B[0m");
  EXPECT_EQ(platform::Screen().RowText(1).substr(0, 6), "      ");
  EXPECT_EQ(platform::Screen().CursorColumn(), 1);

  line->sent.clear();
  DoorState.GraphicsMode = 5;
  line->Feed("x");
  door::MorePrompt();
  // This prompt has seven characters and is followed by eight backspaces, while locally seven
  // cells are blanked and the cursor ends in column 1.
  EXPECT_EQ(line->sent, "\x1B[32m<CLICK>\b\b\b\b\b\b\b\b\x1B[0m");
  EXPECT_EQ(platform::Screen().RowText(1).substr(0, 7), "       ");
  EXPECT_EQ(platform::Screen().CursorColumn(), 1);
}

TEST_F(DoorConsoleTest, CloseConnectionDrainsAndClosesOnlyAnOpenedPort) {
  door::CloseConnection();
  // The fixture has already opened the port, so exactly one drain is expected along with the
  // close.
  EXPECT_EQ(line->drains, 1);
  EXPECT_TRUE(line->closed);
}

}  // namespace

/*
 * Checks what the module's coded writer and typing effects send down the line and leave on the
 * local screen. Sent bytes pile up in line->sent until a test clears it, and the colour sequences
 * depend on the colours held in DoorState, so tables of cases set both anew each time. Pauses run
 * on the fixture's clock, whose sleep hook shows what had been sent at that moment.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "door/dos_time.h"
#include "module/module.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;

class ColourWriterTest : public testsupport::DoorConsoleTest {
 protected:
  void SetUp() override {
    DoorConsoleTest::SetUp();
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 1;
  }
};

TEST_F(ColourWriterTest, CodesBecomeColourCallsAndTheRestIsWritten) {
  struct Case {
    const char* name;
    const char* text;
    const char* sent;
  };
  // In the last case 0 gives bright green, 1;32. The 2 after it needs 0;32, because 32 alone would
  // leave the intensity on.
  const Case cases[] = {
      {"empty", "", ""},
      {"per cent without backtick", "100%", "100%"},
      {"unknown code swallowed", "a`xb", "ab"},
      {"two backticks", "a``b", "ab"},
      {"capital codes are no codes", "`B`Y`C`Rz", "z"},
      {"lone backtick at the end", "abc`", "abc"},
      {"r at the very end", "abc`r", "abc"},
      {"r with nine", "`r9X", "X"},
      {"r with eight changes nothing", "`r8X", "X"},
      {"blinking codes", "`^a`bb`yc", "\x1B[5;30ma\x1B[31mb\x1B[1;33mc"},
      {"clear and two line ends", "`r0`0`2`c", "\x1B[0m\x1B[1;32m\x1B[0;32m\x1B[2J\x1B[H\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sequence is sent according to the current colours, so those left by one case would change
    // what the next one sends.
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 1;
    line->sent.clear();
    module::WriteCoded(c.text);
    EXPECT_EQ(line->sent, c.sent);
  }
}

TEST_F(ColourWriterTest, WriteCodedLineOfNothingWritesOnlyTheLineEnd) {
  module::WriteCodedLine("");
  EXPECT_EQ(line->sent, "\r\n");
}

TEST_F(ColourWriterTest, DoubleClearLeavesTheTextWhiteOnTheThirdLine) {
  module::WriteCoded("`c`r0`0`2`c`% Welcome");
  auto& s = platform::Screen();
  EXPECT_EQ(s.RowText(3).substr(0, 8), " Welcome");
  // Column 1 holds the blank before the word, so column 2 is the W.
  EXPECT_EQ(s.AttrAt(2, 3), 0x0F);
  EXPECT_EQ(s.RowText(1).substr(0, 8), "        ");
}

TEST_F(ColourWriterTest, TypeSlowWritesEachCharacterAfterItsPause) {
  const int32_t start = door::Hundredths();
  module::TypeSlow(" CLICK");
  EXPECT_EQ(line->sent, " CLICK");
  // Six characters at ten hundredths each make 60; the dot's pause adds at least 100 more.
  EXPECT_GE(door::Hundredths() - start, 60);
  module::PauseDot();
  EXPECT_GE(door::Hundredths() - start, 160);
  EXPECT_EQ(line->sent, " CLICK.");
}

// Each character goes out on its own, before its pause: ten hundredths for TypeSlow, one for
// TypeFast.
TEST_F(ColourWriterTest, TypingEffectsPauseAfterEachCharacter) {
  struct Case {
    const char* name;
    void (*type)(std::string_view);
    int64_t pauseMs;
  };
  const Case cases[] = {{"slow", module::TypeSlow, 100}, {"fast", module::TypeFast, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line->sent.clear();
    // What the caller had at each pause, once per change.
    std::vector<std::string> sentAtPause;
    clock.onSleep = [&](testsupport::FakeClock&) {
      // Repeats are skipped: the backtick's pause finds "ab" still there, so four characters leave
      // three entries.
      if (sentAtPause.empty() || sentAtPause.back() != line->sent) sentAtPause.push_back(line->sent);
    };
    const int64_t start = clock.MsOfDay();
    c.type("ab`c");
    const int64_t took = clock.MsOfDay() - start;
    // The hook refers to sentAtPause, which ends with this pass of the loop.
    clock.onSleep = nullptr;
    // The backtick goes out alone too, so it is swallowed and the c shows as itself.
    EXPECT_EQ(line->sent, "abc");
    EXPECT_EQ(sentAtPause, (std::vector<std::string>{"a", "ab", "abc"}));
    // The swallowed backtick is paused for as well, so slow takes 400 to 440 ms and fast 40 to 80.
    EXPECT_GE(took, 4 * c.pauseMs);
    EXPECT_LE(took, 4 * (c.pauseMs + 10));
  }
}

}  // namespace

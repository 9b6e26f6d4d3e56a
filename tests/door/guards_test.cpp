/*
 * Checks what ends or interrupts a caller's wait in door::GetKey: the time limit, four minutes
 * without a key, a lost carrier and the sysop's hot keys, and also the status row on row 25. A
 * typical test sets DoorState, queues bytes on the fake line or keys on the fake keyboard, then
 * calls GetKey. Waiting moves the fake clock on, and the line's onEmpty hook feeds scheduled bytes
 * as they fall due. Visits expected to end go through Run, which gives their exit code.
 */
#include "door/guards.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "door/console.h"
#include "door/door_state.h"
#include "door/sysop.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;

int SecondsOf(const platform::DosTime& t) { return (t.hour * 60 + t.minute) * 60 + t.second; }

class GuardTest : public testsupport::DoorConsoleTest {
 protected:
  void SetUp() override {
    DoorConsoleTest::SetUp();
    DoorState.StatusLineOn = true;
    DoorState.CanReleaseSlice = true;
    DoorState.TimeLeft = 30;
    DoorState.UserFirstName = "JOHN";
    DoorState.UserLastName = "DOE";
    DoorState.StartHour = 12;
    platform::Screen().Window(1, 1, 80, 24);
    door::InstallHotKeys();
    // Only the front entry is looked at, so a schedule must be in rising order of time; entries
    // already due are fed together.
    line->onEmpty = [this](testsupport::MemoryLine& l) {
      int now = SecondsOf(clock.Now()) - 12 * 3600;
      while (!schedule.empty() && schedule.front().first <= now) {
        l.Feed(schedule.front().second);
        schedule.erase(schedule.begin());
      }
      // A wait that no guard ends would otherwise run on; after an hour it stops with 98, which
      // fails the tests that expect 0.
      if (now > 3600) throw platform::ProgramEnd{98};
    };
  }
  // Runs body as a program and returns its exit code.
  int Run(const std::function<void()>& body) { return platform::RunProgram(body); }

  std::vector<std::pair<int, std::string>> schedule;  // seconds after 12:00, caller's bytes
};

TEST_F(GuardTest, NoTimeLeftEndsTheFirstWait) {
  DoorState.TimeLeft = 0;
  line->Feed("x");
  EXPECT_EQ(Run([] { door::GetKey(); }), 0);
  EXPECT_NE(line->sent.find("(*** GOD STRIKES YOU UNCONSCIOUS ***)\r\n\r\n"), std::string::npos);
}

// The visit starts at 12:00 with three minutes, so it ends at 12:03:00 or, since the check comes
// with a redraw, up to a second later.
TEST_F(GuardTest, TimeRunsOutDuringAWaitAtTheNextRedraw) {
  DoorState.TimeLeft = 3;
  EXPECT_EQ(Run([] { door::GetKey(); }), 0);
  EXPECT_NE(line->sent.find("GOD STRIKES"), std::string::npos);
  EXPECT_EQ(clock.Now().minute, 3);
  EXPECT_LE(clock.Now().second, 1);
}

// The RIP line goes to a RIP terminal (mode 5) alone: every other mode gets the "Ack!" lines only.
TEST_F(GuardTest, FourMinutesWithoutAKeyEndTheVisit) {
  DoorState.TimeLeft = 60;
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 255}) {
    SCOPED_TRACE(mode);
    DoorState.GraphicsMode = static_cast<uint8_t>(mode);
    clock.Set(12, 0, 0, 0);
    line->sent.clear();
    EXPECT_EQ(Run([] { door::GetKey(); }), 0);
    const std::string ack =
        "\r\n\r\n  Ack!  Apperently you didn't find this door very exciting, because\r\n"
        "  you have obviously fallen asleep.  Please come back sometime when\r\n"
        "  you feel like actually playing.\r\n\r\n";
    const std::string rip = mode == 5 ? "\r\n!|1K|*|a050W\r\n" : "";
    EXPECT_EQ(line->sent, rip + ack);
    EXPECT_EQ(clock.Now().minute, 4);
  }
}

// A node whose screen nobody sees, and whose line wakes it by itself, gives the processor away
// a minute at a time at a menu instead of a second; the minutes still end the visit on time.
TEST_F(GuardTest, AnUnseenNodeIdlesAMinuteAtATime) {
  struct Case {
    const char* name;
    bool seen;
    int descriptor;  // the line's, for the wait to watch
    bool minutes;
    bool hangUpWakes = true, outputWaiting = false;
  };
  // Each other row differs from "unseen" in one condition, and that one is enough to bring back
  // the waits of a second.
  const Case cases[] = {
      {"seen", true, 0, false},
      {"unseen", false, 0, true},
      {"unseen, a line no wait watches", false, -1, false},
      {"unseen, carrier read from modem lines", false, 0, false, false},
      {"unseen, output waiting for room", false, 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.Set(12, 0, 0, 0);
    clock.idleCalls = 0;
    line->sent.clear();
    line->descriptor = c.descriptor;
    line->hangUpWakes = c.hangUpWakes;
    line->outputWaiting = c.outputWaiting;
    platform::SetLocalScreenSeen([&c] { return c.seen; });
    EXPECT_EQ(Run([] { door::GetKey(); }), 0);
    EXPECT_NE(line->sent.find("Ack!"), std::string::npos);
    EXPECT_EQ(clock.Now().minute, 4);
    EXPECT_LE(clock.Now().second, 1);
    if (c.minutes) {
      // Four minutes take about 4 idle calls at a minute each and about 240 at a second each; the
      // bounds 6 and 200 leave some room.
      EXPECT_LE(clock.idleCalls, 6);
    } else {
      EXPECT_GE(clock.idleCalls, 200);
    }
  }
  // The callback refers to the loop's c, so it must be gone before anything asks it again.
  platform::SetLocalScreenSeen(nullptr);
  line->descriptor = -1;
  line->hangUpWakes = true;
  line->outputWaiting = false;
}

// Each gap is 170 seconds, but c comes 510 seconds in, so the count of idle time has to start
// again with each key.
TEST_F(GuardTest, AnAnswerWithinThreeMinutesKeepsTheCaller) {
  DoorState.TimeLeft = 60;
  schedule = {{170, "a"}, {340, "b"}, {510, "c"}};
  EXPECT_EQ(door::GetKey(), 'a');
  EXPECT_EQ(door::GetKey(), 'b');
  EXPECT_EQ(door::GetKey(), 'c');
}

// ESC at 300 ends the chat, x answers its closing prompt and k is the key returned. GetKey has
// then waited 302 seconds, more than the 240 that end an idle visit.
TEST_F(GuardTest, ALongChatDoesNotCountAsSleep) {
  DoorState.TimeLeft = 60;
  keyboard.keys = {0, 46};  // ALT-C
  schedule = {{100, "h"}, {200, "i"}, {300, "\x1B"}, {301, "x"}, {302, "k"}};
  EXPECT_EQ(door::GetKey(), 'k');
  EXPECT_TRUE(DoorState.ChatHeld);
  EXPECT_GE(SecondsOf(clock.Now()) - 12 * 3600, 300);
}

// Plain subtraction from 23:50 to 0:10 gives 10 - 1430 = -1420 minutes; a day's 1440 make it 20,
// which leaves 10 of the 30.
TEST_F(GuardTest, ElapsedTimeRunsOnAcrossMidnight) {
  DoorState.StartHour = 23;
  DoorState.StartMinute = 50;
  clock.Set(0, 10, 0, 0);
  door::Elapsed e = door::ElapsedSinceStart();
  EXPECT_EQ(e.hours, 0);
  EXPECT_EQ(e.minutes, 20);
  EXPECT_EQ(e.seconds, 0);
  EXPECT_EQ(door::MinutesLeft(), 10);
}

// Ten minutes pass, beyond both the limit of five and the four without a key, and z is still
// returned.
TEST_F(GuardTest, WithoutTheStatusLineNoGuardEndsAWait) {
  DoorState.StatusLineOn = false;
  DoorState.TimeLeft = 5;
  schedule = {{600, "z"}};
  EXPECT_EQ(door::GetKey(), 'z');
}

TEST_F(GuardTest, CarrierLossEndsTheWaitWithALocalLine) {
  line->carrier = false;
  EXPECT_EQ(Run([] { door::GetKey(); }), 0);
  EXPECT_EQ(line->sent, "");
  EXPECT_EQ(platform::Screen().RowText(2).substr(0, 34), "Carrier Dropped, returning to BBS.");
}

TEST_F(GuardTest, LocalModeNeverTestsTheCarrier) {
  DoorState.LocalMode = true;
  line->carrier = false;
  keyboard.keys = {'q'};
  EXPECT_EQ(door::GetKey(), 'q');
}

TEST_F(GuardTest, StatusRowCellByCell) {
  DoorState.StatusFore = 8;
  door::DrawStatusLine();
  auto& s = platform::Screen();
  const std::string row = s.RowText(25);
  EXPECT_EQ(row.substr(0, 8), "JOHN DOE");
  EXPECT_EQ(row.substr(26, 26), "Systems Door Game - Node 1");
  // With none of the 30 minutes used, the row shows 30 - 1 = 29 minutes and 60 - 0 = 60 seconds,
  // not 30:00. At 59 seconds it shows 60 - 59 = 1, without a leading zero.
  EXPECT_EQ(row.substr(69, 8), "29:60   ");
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE(column);
    // The high digit 1 is the blue background, the low digit the foreground, here StatusFore's 8.
    // Columns count from 1 and substr from 0, so offset 69 is column 70.
    uint8_t expected = 0x18;
    if (column <= 8) expected = 0x1E;
    if (column >= 27 && column <= 52) expected = 0x1A;
    if (column >= 70 && column <= 77) expected = 0x1F;
    EXPECT_EQ(s.AttrAt(column, 25), expected);
  }
  // Door output keeps to the window above it.
  EXPECT_EQ(s.WindowBottom(), 24);
  clock.Set(12, 0, 59, 0);
  door::DrawStatusLine();
  EXPECT_EQ(s.RowText(25).substr(69, 8), "29:1    ");
}

// The a's fill columns 3 to 62 and a blank 63, so twelve b's end in column 75 and the next would
// stand in 76. Those twelve are erased and written again on the next line, where the other eight
// follow.
TEST_F(GuardTest, ChatWrapsTheWordThatReachesColumn76OnBothScreens) {
  keyboard.keys = {0, 46};
  schedule = {{1, std::string(60, 'a') + " " + std::string(20, 'b') + "\x1B"}, {2, "x"}, {3, "k"}};
  std::string local21, local22;
  // Look at the chat's screen at its closing prompt, before the old screen comes back.
  line->onEmpty = [&, old = line->onEmpty](testsupport::MemoryLine& l) {
    if (local21.empty() && l.sent.find("Light Leaves") != std::string::npos) {
      local21 = platform::Screen().RowText(4);
      local22 = platform::Screen().RowText(5);
    }
    old(l);
  };
  EXPECT_EQ(door::GetKey(), 'k');
  EXPECT_EQ(local21, "  " + std::string(60, 'a') + std::string(18, ' '));
  EXPECT_EQ(local22, std::string(20, 'b') + std::string(60, ' '));
  std::string erase;
  for (int i = 0; i < 12; ++i) erase += "\b \b";
  EXPECT_NE(line->sent.find(std::string(12, 'b') + erase + "\r\n" + std::string(12, 'b')), std::string::npos);
}

TEST_F(GuardTest, ChatBackspaceErasesOnBothScreens) {
  keyboard.keys = {0, 46};
  schedule = {{1, "ab\b\x1B"}, {2, "x"}, {3, "k"}};
  EXPECT_EQ(door::GetKey(), 'k');
  EXPECT_NE(line->sent.find("ab\b \b"), std::string::npos);
}

TEST_F(GuardTest, HotKeyHelpListsTheRegisteredKeysAndPutsTheScreenBack) {
  auto& help = keyboard;
  door::DoorWrite("before");
  std::vector<std::string> shown;
  help.keys = {0, 35};  // ALT-H
  // The keyboard first runs dry while the help is up. That picture is taken once, then come the
  // key that closes the help and the one GetKey returns.
  help.onEmpty = [&](testsupport::FakeKeyboard&) {
    if (!shown.empty()) return;
    for (int row = 1; row <= 25; ++row) shown.push_back(platform::Screen().RowText(row));
    help.keys = {' '};
    line->Feed("k");
  };
  EXPECT_EQ(door::GetKey(), 'k');
  ASSERT_EQ(shown.size(), 25u);
  EXPECT_EQ(shown[2].substr(0, 30), "\xDA" + std::string(28, '\xC4') + "\xBF");
  EXPECT_EQ(shown[3].substr(0, 30), "\xB3 Oldmere 1.00  Hot-Key Help \xB3");
  EXPECT_EQ(shown[6].substr(0, 18), "ALT-C:  Forced Cha");
  EXPECT_EQ(shown[7].substr(0, 11), "ALT-H:  Hel");
  EXPECT_EQ(shown[8].substr(0, 19), "ALT-I:  System Info");
  EXPECT_EQ(shown[9].substr(0, 12), "ALT-T:  Twit");
  EXPECT_EQ(shown[19].substr(0, 23), "- Any key to continue -");
  EXPECT_EQ(platform::Screen().RowText(1).substr(0, 6), "before");
  EXPECT_EQ(line->sent.find("Oldmere"), std::string::npos);
}

TEST_F(GuardTest, TwitEndsTheVisitWithCodeZero) {
  keyboard.keys = {0, 20};  // ALT-T
  EXPECT_EQ(Run([] { door::GetKey(); }), 0);
}

}  // namespace

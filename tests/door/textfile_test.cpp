/*
 * Sends small text files through ShowTextFile and compares the exact bytes that reach the caller
 * with what the local screen shows. Colour codes in a file become ANSI sequences that depend on
 * the colours already in force, so the tests set those in DoorState first. The last test shows a
 * file of about a megabyte and lets something happen in the middle of it, to see that the display
 * stops soon afterwards, with the right farewell and log entry.
 */
#include "door/textfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "door/door_state.h"
#include "tests/door/door_fixture.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;

class TextFileTest : public testsupport::DoorDirectoryTest {
 protected:
  void SetUp() override {
    // The base class has to go first, so that the colours set below are the ones a test starts
    // with.
    DoorDirectoryTest::SetUp();
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 0;
  }
  static void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
};

TEST_F(TextFileTest, CharactersGoOutAndCodesBecomeColours) {
  struct Case {
    const char* name;
    std::string file;
    std::string sent;
  };
  // Each sequence holds only what changes. In the row with all the marks, `0 turns bold on, so the
  // bright `! needs just 36, while the dark `1 must send 0 first to get rid of bold. The same rule
  // makes the closing colour 0;36 after bright text and plain 36 otherwise. `r4 becomes 41 because
  // ANSI numbers red 1 where the PC uses 4. The literal behind \x1A is split because "cd" would
  // otherwise be read as more hexadecimal digits.
  const Case cases[] = {
      {"hello in green, the mark in white", "`2Hello`%!", "\x1B[32mHello\x1B[1;37m!\x1B[0;36m"},
      {"a backtick at the end shows nothing", "ab`", "ab\x1B[36m"},
      {"an end-of-file mark ends the display",
       "ab\x1A"
       "cd",
       "ab\x1B[36m"},
      {"line ends pass", "a\r\nb", "a\r\nb\x1B[36m"},
      {"digits and marks", "`0a`!b`@c`#d`$e`^f`1g`9h",
       "\x1B[1;32ma\x1B[36mb\x1B[31mc\x1B[35md\x1B[33me\x1B[0;5;30mf\x1B[0;34mg\x1B[1;34mh\x1B[0;36m"},
      {"backgrounds 1 to 8, others consumed", "`r4x`r8y`r0z`rQw", "\x1B[41mxyzw\x1B[36m"},
      {"codes the file does not know are swallowed", "`ba`yb`xc`r", "abc\x1B[36m"},
      {"clear screen and two line ends", "`cX", "\x1B[2J\x1B[H\r\n\r\nX\x1B[36m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row ended in colour 3; without going back to 7 on 0, the first sequence of this
    // row would depend on it.
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 0;
    // The display ends in the default colour.
    DoorState.DefaultForeground = 3;
    line->sent.clear();
    Put("show.txt", c.file);
    door::ShowTextFile("show.txt");
    EXPECT_EQ(line->sent, c.sent);
    EXPECT_EQ(DoorState.CurrentForeground, 3);
    EXPECT_FALSE(DoorState.LocalAnsi);
  }
}

TEST_F(TextFileTest, TheLocalScreenShowsTheColoursAndTheFilesAnsi) {
  Put("wall.dat", "`2Hello`%!\x1B[5;10fX");
  door::ShowTextFile("wall.dat");
  auto& s = platform::Screen();
  EXPECT_EQ(s.RowText(1).substr(0, 6), "Hello!");
  // The low four bits are the foreground: 2 for `2, and 15 for the bright white of `%.
  EXPECT_EQ(s.AttrAt(1, 1) & 0x0F, 2);
  EXPECT_EQ(s.AttrAt(6, 1) & 0x0F, 15);
  // ESC[5;10f gives the row first, but CharAt takes the column first. The X at column 10 of row 5
  // shows that ANSI inside the file is carried out locally and not printed.
  EXPECT_EQ(s.CharAt(10, 5), 'X');
  EXPECT_EQ(DoorState.LocalForeground, 7);
}

TEST_F(TextFileTest, KeysPressedDuringTheDisplayAreEaten) {
  Put("wall.dat", "one\r\ntwo\r\n");
  // The key is waiting before the display starts. It must neither stop the text nor be echoed, and
  // it must not be left over for the next prompt.
  line->Feed("q");
  door::ShowTextFile("wall.dat");
  EXPECT_TRUE(line->incoming.empty());
  EXPECT_EQ(line->sent, "one\r\ntwo\r\n");
}

TEST_F(TextFileTest, AMissingFileIsReportedInOneLineAndColoursStay) {
  // 12 is neither the fixture's 7 nor a colour a display would end in by itself, so it shows that
  // the error path leaves the colours alone.
  DoorState.CurrentForeground = 12;
  DoorState.LocalAnsi = false;
  door::ShowTextFile("wall.dat");
  EXPECT_EQ(line->sent, "File wall.dat missing - please inform sysop\r\n");
  EXPECT_EQ(DoorState.CurrentForeground, 12);
  EXPECT_FALSE(DoorState.LocalAnsi);
  EXPECT_EQ(platform::Screen().RowText(1).substr(0, 43), "File wall.dat missing - please inform sysop");
}

// A long file is sent under the guards of a wait: whatever ends a wait ends the display soon
// after it happens, not at the end of the file.
TEST_F(TextFileTest, GuardsEndALongDisplay) {
  struct Case {
    const char* name;
    std::function<void(testsupport::MemoryLine&, testsupport::FakeClock&)> happen;
    std::string sentAtTheEnd;  // "" when nothing more reaches the caller
    std::string localText;
    std::string logged;  // the line's reason in the sysop's log
  };
  // 61 minutes also exceed the five-minute inactivity limit, so the second row shows in addition
  // that the time limit is the reason given when both apply.
  const Case cases[] = {
      {"the caller hangs up", [](testsupport::MemoryLine& l, testsupport::FakeClock&) { l.carrier = false; },
       "", "Carrier Dropped, returning to BBS.", ": carrier lost\n"},
      {"the caller's time runs out",
       [](testsupport::MemoryLine&, testsupport::FakeClock& k) { k.Advance(61 * 60 * 1000); },
       "(*** GOD STRIKES YOU UNCONSCIOUS ***)\r\n\r\n", "", ": time limit: the caller's time is used up\n"},
      {"the caller has walked away",
       [](testsupport::MemoryLine&, testsupport::FakeClock& k) { k.Advance(5 * 60 * 1000); },
       "  you feel like actually playing.\r\n\r\n", "", ": inactivity: the caller fell asleep\n"},
      {"a signal asks for the end",
       [](testsupport::MemoryLine&, testsupport::FakeClock&) { platform::RequestEnd(SIGUSR1); }, "", "",
       ": ended by signal SIGUSR1\n"},
  };
  std::string wall;
  // Far longer than the point where the event happens, so a display that only stopped at the end
  // of the file would miss the bound below by a wide margin.
  for (int i = 0; wall.size() < 1000000; ++i)
    wall += "`2A line of a long wall, number `%" + std::to_string(i) + "\r\n";
  Put("wall.dat", wall);
  constexpr size_t kHappensAt = 20000;
  const fs::path log = fs::current_path() / "GORVIK.LOG";
  setenv("GORVIK_LOG", log.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An end request stays pending until it is reset, and one left from the row before would end
    // this display at once.
    platform::ResetProgramEnd();
    platform::Screen() = platform::TextScreen();
    line->sent.clear();
    // The first row drops the carrier, so it has to be raised again for the others.
    line->carrier = true;
    // Puts the caller at the very start of a 60-minute visit; the rows then move the clock from
    // there.
    clock.Set(12, 0, 0);
    DoorState.StartHour = 12;
    DoorState.StartMinute = DoorState.StartSecond = 0;
    DoorState.TimeLeft = 60;
    DoorState.MinutesShown = 59;
    // Removed so that the reason found later was logged by this row.
    fs::remove(log);
    bool happened = false;
    // Called by the line while the display is running. The flag lets the event happen once, at the
    // first call after 20000 bytes have gone out.
    line->onEmpty = [&](testsupport::MemoryLine& l) {
      if (!happened && l.sent.size() >= kHappensAt) {
        happened = true;
        c.happen(l, clock);
      }
    };
    // Stays -1 if the display runs to its end without raising ProgramEnd, so the expected 0 also
    // proves that it was broken off.
    int code = -1;
    try {
      door::ShowTextFile("wall.dat");
    } catch (const platform::ProgramEnd& end) {
      code = end.code;
    }
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(happened);
    // At most a line or a few hundred bytes after it happened.
    const size_t shown = line->sent.size() - c.sentAtTheEnd.size();
    // Only the listed tail is subtracted, so any farewell text sent before that tail has to fit
    // into the 400 bytes as well.
    EXPECT_LT(shown, kHappensAt + 400);
    EXPECT_EQ(line->sent.substr(shown), c.sentAtTheEnd);
    if (!c.localText.empty()) {
      bool found = false;
      for (int row = 1; row <= platform::TextScreen::kRows; ++row)
        found = found || platform::Screen().RowText(row).find(c.localText) != std::string::npos;
      EXPECT_TRUE(found);
    }
    const std::string logged = testsupport::ReadFile(log);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
  // The environment variable and the end request belong to the whole process and would reach the
  // tests that run after this one.
  unsetenv("GORVIK_LOG");
  platform::ResetProgramEnd();
}

}  // namespace

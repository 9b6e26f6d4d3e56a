/*
 * Checks how door::ReadHandoffFile fills DoorState from the ten lines of INFO.n, n being the node
 * number, and how it meets bad or absent files. The tests write their files into a scratch
 * directory, which SetUp makes the current one, and then read. A number line without a readable
 * number throws std::runtime_error, while an absent file shows a banner and ends the program with
 * code 0.
 */
#include "door/handoff.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "interpreters/interpreters.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "tests/support/fakes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_rows.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;

// ReadHandoffFile looks in the current directory, so the tests run inside the scratch one. home is
// saved before the change, and TearDown goes back while scratch_ still exists.
class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::InstallFakePc();
    door::ResetDoorLayer();
    screen::ResetInterpreters();
    dir = scratch_.Path();
    home = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override { fs::current_path(home); }
  void WriteFile(const std::string& name, const std::string& bytes) {
    // Binary mode keeps CR LF and bare LF just as the case wrote them.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }

  testsupport::ScratchDir scratch_{"handoff"};
  fs::path dir, home;
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

TEST_F(HandoffTest, LinesOfTheHandoffFile) {
  struct Expected {
    int player, graphics;
    bool rip;
    int timeLeft;
    std::string first, last;
    int comPort;
    int32_t baud, locked;
    bool local;
  };
  struct Case {
    const char* name;
    std::string file;
    Expected expected;
  };
  // The lines are, in order: player, graphics mode, RIP, one that affects nothing checked here,
  // minutes left, first name, last name, port, baud rate and locked rate. Only the exact text RIP
  // YES turns RIP on. Port 258 is 0x102, whose low byte is 2. The cases with port and baud rate
  // both 0 are local.
  const Case cases[] = {
      {"local caller",
       Lines({"4", "2", "RIP NO", "FAIRY NO", "30", "Mirelle", "Thorn", "0", "0", "0"}),
       {4, 2, false, 30, "Mirelle", "Thorn", 0, 0, 0, true}},
      {"remote caller",
       Lines({"12", "5", "RIP YES", "FAIRY YES", "27", "Osric", "Vale", "1", "19200", "38400"}),
       {12, 5, true, 27, "Osric", "Vale", 1, 19200, 38400, false}},
      {"RIP yes in lower case",
       Lines({"1", "2", "rip yes", "", "9", "a", "b", "2", "2400", "0"}),
       {1, 2, false, 9, "a", "b", 2, 2400, 0, false}},
      {"RIP YES with a blank after it",
       Lines({"1", "2", "RIP YES ", "", "9", "a", "b", "2", "2400", "0"}),
       {1, 2, false, 9, "a", "b", 2, 2400, 0, false}},
      {"RIP YES with a blank before it",
       Lines({"1", "2", " RIP YES", "", "9", "a", "b", "2", "2400", "0"}),
       {1, 2, false, 9, "a", "b", 2, 2400, 0, false}},
      {"leading blanks and remarks after numbers",
       Lines({"   7 player seven", " 2  ANSI", "", "", "15 minutes", "Ann", "Lee", "3 com3", "  9600 bps",
              "0 none"}),
       {7, 2, false, 15, "Ann", "Lee", 3, 9600, 0, false}},
      {"names taken whole, blanks kept",
       Lines({"0", "2", "", "", "5", "  John  Q ", "de la Mer  ", "0", "0", "0"}),
       {0, 2, false, 5, "  John  Q ", "de la Mer  ", 0, 0, 0, true}},
      {"negative player number",
       Lines({"-2", "1", "", "", "5", "A", "B", "0", "0", "0"}),
       {-2, 1, false, 5, "A", "B", 0, 0, 0, true}},
      {"port number keeps its low byte",
       Lines({"3", "2", "", "", "5", "A", "B", "258", "2400", "0"}),
       {3, 2, false, 5, "A", "B", 2, 2400, 0, false}},
      {"lines ending in LF only",
       "5\n2\n\n\n44\nKael\nAshford\n0\n0\n0\n",
       {5, 2, false, 44, "Kael", "Ashford", 0, 0, 0, true}},
      {"fewer than ten lines: empty text and 0",
       Lines({"6", "2", "RIP YES", "", "20", "Tamsin"}),
       {6, 2, true, 20, "Tamsin", "", 0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    DoorState.NodeNumber = 2;
    // This value and HostDir must be replaced by the read: a local caller's rate has to come out
    // as 0, not as what stood there before.
    DoorState.BaudRate = 1234;
    DoorState.HostDir = "ignored\\";
    // Opening the file again empties it, so a short case keeps no lines of a longer one before it.
    WriteFile("INFO.2", c.file);
    door::ReadHandoffFile();
    const auto& s = DoorState;
    const Expected& e = c.expected;
    EXPECT_EQ(s.PlayerNumber, e.player);
    EXPECT_EQ(s.GraphicsMode, e.graphics);
    EXPECT_EQ(s.RipMode, e.rip);
    EXPECT_EQ(s.TimeLeft, e.timeLeft);
    EXPECT_EQ(s.UserFirstName, e.first);
    EXPECT_EQ(s.UserLastName, e.last);
    EXPECT_EQ(s.ComPort, e.comPort);
    EXPECT_EQ(s.BaudRate, e.baud);
    EXPECT_EQ(s.LockedBaud, e.locked);
    EXPECT_EQ(s.LocalMode, e.local);
    EXPECT_EQ(s.HostDir, "");
  }
}

// Unlike the port, a player number or graphics mode that does not fit is refused: cut to its
// field, 65537 would pass for 1 and 258 for 2. The reset leaves node 1, hence INFO.1.
TEST_F(HandoffTest, NumberLinesWithoutANumberAreUnexpectedFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"letters directly after the digits", {"12abc", "2", "", "", "5", "A", "B", "0", "0", "0"}},
      {"letters only", {"1", "ansi", "", "", "5", "A", "B", "0", "0", "0"}},
      {"a number line left empty", {"1", "2", "", "", "", "A", "B", "0", "0", "0"}},
      {"a comma in the number", {"1", "2", "", "", "5", "A", "B", "0", "19,200", "0"}},
      {"too large", {"1", "2", "", "", "5", "A", "B", "0", "99999999999", "0"}},
      {"a player number beyond 16 bits", {"65537", "2", "", "", "5", "A", "B", "0", "0", "0"}},
      {"a graphics mode beyond 8 bits", {"1", "258", "", "", "5", "A", "B", "0", "0", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    WriteFile("INFO.1", Lines(c.lines));
    EXPECT_THROW(door::ReadHandoffFile(), std::runtime_error);
  }
}

// INFO.1 is there as a decoy: node 3 needs INFO.3, and another node's file must not stand in for
// it.
TEST_F(HandoffTest, MissingFileShowsTheBannerAndEnds) {
  WriteFile("INFO.1", Lines({"0", "2", "", "", "5", "A", "B", "0", "0", "0"}));
  WriteFile("NODE3.DAT", "COMPORT 1\r\n");
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(dir)) before.push_back(entry.path().filename().string());
  DoorState.NodeNumber = 3;
  // A body that returns normally could also give exit code 0, so this flag tells the two apart.
  bool returned = false;
  EXPECT_EQ(platform::RunProgram([&] {
              door::ReadHandoffFile();
              returned = true;
            }),
            0);
  EXPECT_FALSE(returned);
  EXPECT_EQ(testsupport::ScreenRow(1), "");
  EXPECT_NE(testsupport::ScreenRow(2), "");
  // The mask drops the top bit, which on a text screen means blinking or a bright background.
  EXPECT_EQ(platform::Screen().AttrAt(3, 2) & 0x7F, 0x0A);  // light green on black
  EXPECT_NE(testsupport::ScreenRow(3), "");
  EXPECT_NE(testsupport::ScreenRow(4), "");
  EXPECT_EQ(testsupport::ScreenRow(5), "");
  EXPECT_NE(testsupport::ScreenRow(6), "");
  EXPECT_EQ(testsupport::ScreenRow(7), "");
  EXPECT_EQ(testsupport::ScreenRow(8), "  (CANNOT FIND INFO.3 FOR PLAYER!  YOU MUST RUN THIS FROM VORN!)");
  EXPECT_EQ(testsupport::ScreenRow(9), "");
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(dir)) after.push_back(entry.path().filename().string());
  // directory_iterator gives names in no set order, so both lists are sorted before comparing them
  // shows that no file was added or removed.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_EQ(DoorState.PlayerNumber, 0);
}

}  // namespace

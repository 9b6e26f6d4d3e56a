/*
 * Drives the door start-up against a fake PC, in-memory serial lines and a scratch directory, then
 * checks what it left behind in the global DoorState, on the text screen and on the line. A test
 * writes NODE1.DAT and usually INFO.1 into the current directory, runs DoorStartup or
 * ReadNodeConfig, and compares the outcome. DoorState, the port layer and the screen are globals,
 * so table-driven tests reset the ones they depend on before a row runs. A start-up that gives up
 * still yields exit code 0, so the fixture's returned flag is what separates it from one that came
 * back.
 */
#include "door/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "door/console.h"
#include "door/door_state.h"
#include "door/sysop.h"
#include "interpreters/interpreters.h"
#include "platform/pc/line.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_line.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_rows.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;

constexpr const char* kLocalInfo = "4\r\n2\r\n\r\n\r\n25\r\nJohn\r\nDoe\r\n0\r\n0\r\n0\r\n";

std::string RemoteInfo(int comPort, int graphics, int baud, int locked) {
  return "4\r\n" + std::to_string(graphics) + "\r\n\r\n\r\n25\r\nJohn\r\nDoe\r\n" + std::to_string(comPort) +
         "\r\n" + std::to_string(baud) + "\r\n" + std::to_string(locked) + "\r\n";
}

// What the node file and the command line decide.
struct NodeSettings {
  // The initialisers are the state expected after an empty node file, so a test case spells out
  // only its differences from them. A changed default in the program has to be changed here too.
  int bbsType = 1;
  bool localColor = true;
  bool statusLineOn = true;
  bool useFossil = false;
  bool noPortReset = false;
  std::string dropPath;
  int comPort = 0;
  int32_t lockedBaud = 0;
  int statusFore = 8;
  // Index 0 belongs to port 1, so a PORT2 line changes element 1 of both vectors.
  std::vector<int> portBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::vector<int> portIrq{4, 3, 4, 3};
  bool forceLocal = false;

  // Compares the fields one by one. A new field also needs a line in SettingsNow, or the
  // comparison would only see its initialiser instead of the program's value, and one in
  // operator<< to show up in failures.
  bool operator==(const NodeSettings&) const = default;
};

// GoogleTest finds this operator when EXPECT_EQ fails; without it the message would be a dump of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const NodeSettings& s) {
  out << "{type " << s.bbsType << ", colour " << s.localColor << ", status " << s.statusLineOn << ", fossil "
      << s.useFossil << ", noreset " << s.noPortReset << ", drop \"" << s.dropPath << "\", com " << s.comPort
      << ", locked " << s.lockedBaud << ", statfore " << s.statusFore << ", ports";
  // Base addresses read best in hexadecimal, interrupts in decimal. The switch back to std::dec is
  // needed because the base setting sticks to the stream.
  for (size_t i = 0; i < 4; ++i) out << " " << std::hex << s.portBase[i] << std::dec << "/" << s.portIrq[i];
  return out << ", forcelocal " << s.forceLocal << "}";
}

// Copies the global state into a value, so that one EXPECT_EQ covers all the settings and also
// catches a keyword that changes something it should not.
NodeSettings SettingsNow() {
  const auto& d = DoorState;
  NodeSettings s;
  s.bbsType = d.BbsType;
  s.localColor = d.LocalColor;
  s.statusLineOn = d.StatusLineOn;
  s.useFossil = d.UseFossil;
  s.noPortReset = d.NoPortReset;
  s.dropPath = d.DropPath;
  s.comPort = d.ComPort;
  s.lockedBaud = d.LockedBaud;
  s.statusFore = d.StatusFore;
  // DoorState keeps plain arrays of four entries; assign replaces the four defaults, so the
  // vectors keep the length that operator<< counts on.
  s.portBase.assign(d.PortBase, d.PortBase + 4);
  s.portIrq.assign(d.PortIrq, d.PortIrq + 4);
  s.forceLocal = d.ForceLocal;
  return s;
}

// GoogleTest builds a new fixture for each test but not for each row of a table. Members such as
// openedPorts and refuseLines therefore carry over from row to row unless the loop resets them.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &testsupport::InstallFakePc().clock;
    door::ResetDoorLayer();
    screen::ResetInterpreters();
    serial::ResetPortLayer();
    // Stands in for opening real hardware. The port number is recorded before the refusal check,
    // so openedPorts lists refused attempts as well.
    platform::SetLineFactory([this](int port) -> std::unique_ptr<platform::Line> {
      openedPorts.push_back(port);
      if (refuseLines) return nullptr;
      auto line = std::make_unique<testsupport::MemoryLine>();
      // Only a borrowed pointer: ownership goes to the caller with the return, so lastLine is good
      // only as long as the port layer keeps that line.
      lastLine = line.get();
      return line;
    });
    dir = scratch_.Path();
    home = fs::current_path();
    // The start-up looks for its files by bare name, so the test has to stand in the scratch
    // directory. The old directory is kept in home for TearDown.
    fs::current_path(dir);
  }
  // The line factory captures this fixture and must be unhooked before the fixture dies. The
  // working directory is put back here because scratch_ is destroyed only after TearDown.
  void TearDown() override {
    serial::ResetPortLayer();
    platform::SetLineFactory(nullptr);
    fs::current_path(home);
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    // Binary mode keeps the CR LF pairs exactly as given. The temporary stream closes at the end
    // of the statement, so the bytes are on disk before the program reads them.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The current directory stays the same one: only its contents go.
  void ClearDir() {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs the start-up as the program's body; its exit code, and whether it came back.
  int RunStartup(std::vector<std::string> args) {
    platform::ThePc().args = std::move(args);
    // Cleared first, so that a true left by an earlier run cannot pass for this one.
    returned = false;
    return platform::RunProgram([this] {
      door::DoorStartup();
      // Reached only when DoorStartup returns normally; a start-up that ends the program leaves
      // the lambda before this line.
      returned = true;
    });
  }
  // Serves as elapsed time only in tests that leave the clock at its noon start; 12 * 3600 * 1000
  // is noon in milliseconds.
  int64_t MsSinceNoon() const { return clock->MsOfDay() - 12 * 3600 * 1000; }

  testsupport::FakeClock* clock = nullptr;
  testsupport::ScratchDir scratch_{"startup"};
  fs::path dir, home;
  std::vector<int> openedPorts;
  testsupport::MemoryLine* lastLine = nullptr;
  bool refuseLines = false;
  bool returned = false;
};

// The word functions know nothing of comments and still return ";COMPORT" as a first word; only
// ConfigWordCount does, by answering 0. It looks for a semicolon in the first two positions of the
// raw line, so " ;COLOR" counts 0 but "  ;MONO" counts 1, and "X;Y 1" counts 0 although it starts
// with a letter. Words come back upper-cased, while the rest keeps its case and inner blanks and
// loses the outer ones.
TEST(ConfigWords, WordsRestAndCount) {
  struct Case {
    const char* name;
    std::string line;
    std::string w1, w2, w3, rest;
    int count;
  };
  const Case cases[] = {
      {"plain", "COMPORT 2", "COMPORT", "2", "", "2", 2},
      {"upper-cased words, rest keeps case", "bbsname  The Hollow  Oak ", "BBSNAME", "THE", "HOLLOW",
       "The Hollow  Oak", 3},
      {"leading blanks", "   port2 2f8 3 extra", "PORT2", "2F8", "3", "2f8 3 extra", 3},
      {"only blanks separate", "COMPORT\t2", "COMPORT\t2", "", "", "", 1},
      {"empty", "", "", "", "", "", 0},
      {"blanks only", "    ", "", "", "", "", 0},
      {"semicolon first", ";COMPORT 2", ";COMPORT", "2", "", "2", 0},
      {"one blank then semicolon", " ;COLOR", ";COLOR", "", "", "", 0},
      {"two blanks then semicolon", "  ;MONO", ";MONO", "", "", "", 1},
      {"semicolon second in a word", "X;Y 1", "X;Y", "1", "", "1", 0},
  };
  for (const auto& c : cases) {
    // All rows share the same checks, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(door::ConfigWord(c.line, 1), c.w1);
    EXPECT_EQ(door::ConfigWord(c.line, 2), c.w2);
    EXPECT_EQ(door::ConfigWord(c.line, 3), c.w3);
    EXPECT_EQ(door::ConfigRest(c.line), c.rest);
    EXPECT_EQ(door::ConfigWordCount(c.line), c.count);
  }
}

// Each row gives a node file and arguments, plus a function that turns the default settings into
// the expected ones. Where file and command line disagree, the command line wins.
TEST_F(StartupTest, NodeFileAndCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string nodeFile;
    std::function<void(NodeSettings&)> change;  // from the defaults
  };
  // Longer than the 80 characters that BBSDROP keeps. The backslash is added after the cut, so the
  // stored path is 81 characters long.
  const std::string longPath(100, 'p');
  // Some rows carry an extra line to make the result tell. In the row with "COMPORT two", the
  // earlier COMPORT 1 shows that a bad number is stored as 0 rather than skipped. The /L row names
  // PCBOARD15, type 6, so that an unchanged bbsType of 1 proves the override.
  const Case cases[] = {
      {"empty file keeps the defaults", {}, "", [](NodeSettings&) {}},
      {"every keyword",
       {},
       "; node 1\r\nMONO\r\nBBSTYPE wildcat\r\nSTATUS off\r\nBBSDROP c:\\bbs\\drop\r\nFOSSIL\r\nNORESET\r\n"
       "STATFORE 14\r\nCOMPORT 2\r\nLOCKBAUD 38400\r\nPORT2 2F0 5\r\nSYSOPFIRST Wendel\r\nSYSOPLAST Cray\r\n"
       "BBSNAME The Oak\r\nPAUSECODE `2\r\nMAXTIME 5\r\nSTATBACK "
       "4\r\nALLNODES\r\nDIGI\r\nCOLOR1\r\nNOOPEN\r\n",
       [](NodeSettings& e) {
         // The keywords from SYSOPFIRST onwards leave these settings alone. COLOR1 in particular
         // must not be taken for COLOR, which would turn localColor back on after MONO.
         e.localColor = false;
         e.bbsType = 9;
         e.statusLineOn = false;
         e.dropPath = "C:\\BBS\\DROP\\";
         e.useFossil = true;
         e.noPortReset = true;
         e.statusFore = 14;
         e.comPort = 2;
         e.lockedBaud = 38400;
         e.portBase[1] = 0x2F0;
         e.portIrq[1] = 5;
       }},
      {"a later line wins",
       {},
       "MONO\r\nCOLOR\r\nCOMPORT 3\r\nCOMPORT 4\r\n",
       [](NodeSettings& e) { e.comPort = 4; }},
      {"XFOSSIL is FOSSIL", {}, "XFOSSIL\r\n", [](NodeSettings& e) { e.useFossil = true; }},
      {"blank and semicolon is a comment",
       {},
       "MONO\r\n ;COLOR\r\n;COLOR\r\n",
       [](NodeSettings& e) { e.localColor = false; }},
      {"two blanks and semicolon: unknown keyword", {}, "  ;MONO\r\n", [](NodeSettings&) {}},
      {"lower case, extra words, blanks",
       {},
       "   comport    3   extra words  \r\n",
       [](NodeSettings& e) { e.comPort = 3; }},
      {"a tab belongs to the word", {}, "COMPORT\t2\r\n", [](NodeSettings&) {}},
      {"unknown keywords ignored", {}, "WHATEVER 12\r\nCOMPORTX 2\r\n", [](NodeSettings&) {}},
      {"BBSDROP upper-cased with backslash",
       {},
       "BBSDROP d:\\doors\\vorn\r\n",
       [](NodeSettings& e) { e.dropPath = "D:\\DOORS\\VORN\\"; }},
      {"BBSDROP keeps its backslash",
       {},
       "BBSDROP d:\\drop\\\r\n",
       [](NodeSettings& e) { e.dropPath = "D:\\DROP\\"; }},
      {"BBSDROP cut to 80",
       {},
       "BBSDROP " + longPath + "\r\n",
       [&](NodeSettings& e) { e.dropPath = std::string(80, 'P') + "\\"; }},
      {"COMPORT not a number", {}, "COMPORT 1\r\nCOMPORT two\r\n", [](NodeSettings&) {}},
      {"numbers keep their low byte",
       {},
       "STATFORE 270\r\nCOMPORT 258\r\n",
       [](NodeSettings& e) {
         // Only the low byte survives: 270 - 256 = 14 and 258 - 256 = 2.
         e.statusFore = 14;
         e.comPort = 2;
       }},
      {"PORTk: hexadecimal base, decimal interrupt",
       {},
       "PORT1 2e8 10\r\nPORT4 zz 7\r\nport3 3e0\r\n",
       [](NodeSettings& e) {
         // A PORTk line replaces both values of its port. "zz" is no hexadecimal number and gives
         // base 0 while its interrupt 7 is still taken, and the missing interrupt of port 3
         // becomes 0. Port 2 has no line and keeps 2F8 and 3.
         e.portBase = {0x2E8, 0x2F8, 0x3E0, 0};
         e.portIrq = {10, 3, 0, 7};
       }},
      {"BBSTYPE words", {}, "BBSTYPE RBBS16+\r\n", [](NodeSettings& e) { e.bbsType = 7; }},
      {"BBSTYPE 2AM-BBS", {}, "bbstype 2am-bbs\r\n", [](NodeSettings& e) { e.bbsType = 13; }},
      {"BBSTYPE DOORSYS", {}, "BBSTYPE DOORSYS\r\n", [](NodeSettings& e) { e.bbsType = 11; }},
      {"/C beats COMPORT", {"/C2"}, "COMPORT 1\r\n", [](NodeSettings& e) { e.comPort = 2; }},
      {"/L forces BbsType 1", {"/l"}, "BBSTYPE PCBOARD15\r\n", [](NodeSettings& e) { e.forceLocal = true; }},
      {"without /L the file's type stays",
       {},
       "BBSTYPE PCBOARD15\r\n",
       [](NodeSettings& e) { e.bbsType = 6; }},
      {"/B and /P",
       {"/B19200", "/pc:\\drop"},
       "LOCKBAUD 2400\r\nBBSDROP x:\\\r\n",
       [](NodeSettings& e) {
         // Both options override the file, and /P gets the same treatment as BBSDROP: upper case
         // and a closing backslash.
         e.lockedBaud = 19200;
         e.dropPath = "C:\\DROP\\";
       }},
      {"/P without a value", {"/P"}, "", [](NodeSettings& e) { e.dropPath = "\\"; }},
      {"/D, /E, /R and other letters do nothing",
       {"/D5", "/E", "/R1", "/Z9", "/X"},
       "",
       [](NodeSettings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    // ReadNodeConfig runs on its own here, so the test fills in the default port table itself; the
    // PORTk rows then show which entries a line replaces.
    serial::GetDefaultPortTable(DoorState.PortBase, DoorState.PortIrq);
    platform::ThePc().args = c.args;
    WriteFile("NODE1.DAT", c.nodeFile);
    int code = platform::RunProgram([this] {
      door::ReadNodeConfig();
      returned = true;
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(returned);
    NodeSettings expected;
    c.change(expected);
    EXPECT_EQ(SettingsNow(), expected);
  }
}

// Only the file that the row names exists. ReadNodeConfig ends the program when its file is
// missing, so coming back at all means it worked out the right name. Options such as /L and /C1 do
// not count as node numbers, but a lone slash or a letter does and gives 0.
TEST_F(StartupTest, NodeNumberNamesTheNodeFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int node;
    const char* file;
  };
  const Case cases[] = {
      {"no numeric argument", {"/L"}, 1, "NODE1.DAT"},
      {"plain number", {"3"}, 3, "NODE3.DAT"},
      {"minus three", {"-3"}, -3, "NODE-3.DAT"},
      {"a single letter", {"x"}, 0, "NODE0.DAT"},
      {"a lone slash", {"/"}, 0, "NODE0.DAT"},
      {"the last number wins", {"2", "/C1", "4"}, 4, "NODE4.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A node file left by an earlier row could otherwise satisfy a wrong number.
    ClearDir();
    WriteFile(c.file, "COMPORT 7\r\n");
    door::ResetDoorLayer();
    platform::ThePc().args = c.args;
    // Starts from an empty screen, so that row 1 holds this run's loading message.
    platform::ThePc().screen = platform::TextScreen();
    int code = platform::RunProgram([this] {
      door::ReadNodeConfig();
      returned = true;
    });
    EXPECT_EQ(code, 0);
    // Row 2 is where a start-up error appears, below the loading line, so a failure prints the
    // program's own reason.
    ASSERT_TRUE(returned) << testsupport::ScreenRow(2);
    EXPECT_EQ(DoorState.NodeNumber, c.node);
    EXPECT_EQ(testsupport::ScreenRow(1), std::string("Loading ") + c.file);
  }
}

// The nine-line note appears once above the loading line and once below it, which with the last
// blank row makes 20 rows. The option is otherwise without effect: the node stays 1 and the file's
// COMPORT is still read.
TEST_F(StartupTest, NodeOptionNoteIsShownTwiceWithPauses) {
  WriteFile("NODE1.DAT", "COMPORT 2\r\n");
  platform::ThePc().args = {"/N"};
  door::ReadNodeConfig();
  const std::vector<std::string> note = {
      "",
      "  WOAH NELLY!",
      "  As of VORN V3.26 the /N<node> option is no longer used.",
      "",
      "  Simply run VORN like this:  START.BAT 1 (for node 1) or",
      "  START.BAT 2 (for node 2) and so on.  Putting no number may",
      "  screw things up.",
      "",
      "  (And make sure you switch to your VORN dir first!)",
  };
  std::vector<std::string> expected = note;
  expected.push_back("Loading NODE1.DAT");
  expected.insert(expected.end(), note.begin(), note.end());
  expected.push_back("");
  std::vector<std::string> shown;
  for (int row = 1; row <= static_cast<int>(expected.size()); ++row)
    shown.push_back(testsupport::ScreenRow(row));
  EXPECT_EQ(shown, expected);
  // The pauses add up to about six seconds of fake time. The check allows a small margin, since a
  // wait may run slightly past its target.
  EXPECT_GE(MsSinceNoon(), 6000);
  EXPECT_LT(MsSinceNoon(), 6100);
  NodeSettings settings;
  settings.comPort = 2;
  EXPECT_EQ(SettingsNow(), settings);
  EXPECT_EQ(DoorState.NodeNumber, 1);
}

// A bad node file ends the program with exit code 0, an error in row 2 and the hint below it. The
// offending value is shown upper-cased, and a missing value leaves nothing after the colon.
TEST_F(StartupTest, StartupErrorsEndWithTheHint) {
  struct Case {
    const char* name;
    std::string nodeFile;  // empty: no NODE1.DAT at all
    const char* error;
  };
  const Case cases[] = {
      {"missing node file", "", "ERROR: Configuration file, NODE1.DAT, is missing!"},
      {"invalid STATUS", "COMPORT 1\r\nstatus maybe\r\nMONO\r\n", "ERROR: Invalid parameter :MAYBE"},
      {"invalid BBSTYPE", "BBSTYPE homebrew\r\n", "ERROR: Invalid parameter :HOMEBREW"},
      {"BBSTYPE without a value", "BBSTYPE\r\n", "ERROR: Invalid parameter :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDir();
    if (!c.nodeFile.empty()) WriteFile("NODE1.DAT", c.nodeFile);
    // A valid hand-off file is present, so the node file is the only thing that can stop the
    // start-up.
    WriteFile("INFO.1", kLocalInfo);
    // Taken after the test's own files are written; the comparison below shows that a failed start
    // neither adds nor removes a file.
    const std::vector<std::string> before = Files();
    door::ResetDoorLayer();
    platform::ThePc().screen = platform::TextScreen();
    EXPECT_EQ(RunStartup({"1"}), 0);
    EXPECT_FALSE(returned);
    const std::vector<std::string> expected = {
        "Loading NODE1.DAT",
        c.error,
        "",
        "  (HINT:  Use VORNCFG.EXE's (S)etup a node option.  You MUST have",
        "  a node defined, even to play locally.)",
        "",
    };
    std::vector<std::string> shown;
    for (int row = 1; row <= 6; ++row) shown.push_back(testsupport::ScreenRow(row));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(openedPorts.empty());
  }
}

// The port 0 in the hand-off file outweighs both FOSSIL and COMPORT 1 in the node file, so the
// line factory must never be called.
TEST_F(StartupTest, LocalCallerNeverOpensThePort) {
  WriteFile("NODE1.DAT", "FOSSIL\r\nCOMPORT 1\r\nSTATFORE 12\r\n");
  WriteFile("INFO.1",
            "4\r\n3\r\n\r\n\r\n25\r\nthorvald the exceedingly long-named\r\nvan der "
            "berg-of-the-northern-marshes\r\n"
            "0\r\n2400\r\n0\r\n");
  clock->Set(9, 15, 42, 50);
  EXPECT_EQ(RunStartup({"1"}), 0);
  ASSERT_TRUE(returned);
  EXPECT_TRUE(openedPorts.empty());
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.PortOpen);
  // The loading message is gone as well, so the start-up leaves an empty screen.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(testsupport::ScreenRow(row), "") << row;  // no FOSSIL warning
  auto& screen = platform::Screen();
  EXPECT_EQ(screen.WindowTop(), 1);
  // Row 25 stays outside the window, so scrolling text cannot reach it.
  EXPECT_EQ(screen.WindowBottom(), 24);
  EXPECT_EQ(screen.WindowRight(), 80);
  // The mask drops the blink bit. What remains is background 1 in the high digit and foreground
  // 12, from STATFORE, in the low one: 0x1C.
  EXPECT_EQ(screen.attribute & 0x7F, 0x1C);  // graphics mode 3: the status colours, on blue
  EXPECT_EQ(DoorState.CurrentForeground, 12);
  EXPECT_EQ(DoorState.CurrentBackground, 1);
  // STATFORE changes the current foreground only; the default stays 7.
  EXPECT_EQ(DoorState.DefaultForeground, 7);
  EXPECT_EQ(DoorState.DefaultBackground, 1);
  EXPECT_EQ(DoorState.StartHour, 9);
  EXPECT_EQ(DoorState.StartMinute, 15);
  EXPECT_EQ(DoorState.StartSecond, 42);
  // Names are upper-cased and cut to 30 characters, which here falls in the middle of a word.
  EXPECT_EQ(DoorState.UserFirstName, "THORVALD THE EXCEEDINGLY LONG-");
  EXPECT_EQ(DoorState.UserLastName, "VAN DER BERG-OF-THE-NORTHERN-M");
  EXPECT_TRUE(static_cast<bool>(door::HotKeyHandlers['T' - 'A']));
}

// The hand-off file has the last word on port and speed, over both the command line and the node
// file. In the /B9600 row its locked speed of 0 cancels the option, so the line opens at the
// caller's 14400.
TEST_F(StartupTest, RemoteCallerGetsThePortOfTheHandoffFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string nodeFile;
    std::string info;
    int port;
    uint32_t speed;
    int driver;
  };
  const Case cases[] = {
      {"hand-off port beats /C and COMPORT",
       {"1", "/C2"},
       "COMPORT 1\r\n",
       RemoteInfo(3, 2, 2400, 0),
       3,
       2400,
       1},
      {"locked speed beats the caller's", {"1"}, "", RemoteInfo(1, 2, 2400, 38400), 1, 38400, 1},
      {"/B is overridden by line 10", {"1", "/B9600"}, "", RemoteInfo(2, 2, 14400, 0), 2, 14400, 1},
      {"FOSSIL selects the FOSSIL driver", {"1"}, "FOSSIL\r\n", RemoteInfo(1, 2, 19200, 0), 1, 19200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    serial::ResetPortLayer();
    // The fixture lives through all the rows; without this the second row would see ports 3 and 1.
    openedPorts.clear();
    WriteFile("NODE1.DAT", c.nodeFile);
    WriteFile("INFO.1", c.info);
    EXPECT_EQ(RunStartup(c.args), 0);
    ASSERT_TRUE(returned);
    EXPECT_FALSE(DoorState.LocalMode);
    EXPECT_TRUE(DoorState.PortOpen);
    // Comparing the whole list also proves that the port was opened exactly once.
    EXPECT_EQ(openedPorts, std::vector<int>{c.port});
    ASSERT_NE(lastLine, nullptr);
    EXPECT_EQ(lastLine->speed, c.speed);
    EXPECT_EQ(serial::PortLayer.PortDriver, c.driver);
    EXPECT_EQ(lastLine->sent, "");             // nothing is sent below graphics mode 3
    EXPECT_EQ(testsupport::ScreenRow(2), "");  // no FOSSIL warning when the driver answers
  }
}

// With the FOSSIL driver a refused line is only a warning: the message stays up for about two
// seconds and the start-up carries on. PortOpen is true even so, which means it does not prove
// that a line exists.
TEST_F(StartupTest, FossilThatDoesNotAnswerIsReportedAndStartupGoesOn) {
  WriteFile("NODE1.DAT", "FOSSIL\r\n");
  WriteFile("INFO.1", RemoteInfo(1, 2, 2400, 0));
  refuseLines = true;
  EXPECT_EQ(RunStartup({"1"}), 0);
  ASSERT_TRUE(returned);
  EXPECT_TRUE(DoorState.PortOpen);
  EXPECT_EQ(testsupport::ScreenRow(1), "");
  EXPECT_EQ(testsupport::ScreenRow(2), "Fossil was not initialized properly! You should change to INTERNAL");
  EXPECT_EQ(testsupport::ScreenRow(3), "communications routines, pal.");
  EXPECT_GE(MsSinceNoon(), 2000);
  EXPECT_LT(MsSinceNoon(), 2100);
}

TEST_F(StartupTest, GraphicsModeThreeSendsTheStatusColours) {
  WriteFile("NODE1.DAT", "STATFORE 14\r\n");
  WriteFile("INFO.1", RemoteInfo(1, 3, 2400, 0));
  EXPECT_EQ(RunStartup({"1"}), 0);
  ASSERT_TRUE(returned);
  ASSERT_NE(lastLine, nullptr);
  // The exact match shows that one colour sequence is all that goes out. It switches to STATFORE's
  // 14, with the default colours 7 and 1 as the other arguments.
  EXPECT_EQ(lastLine->sent, "\x1B[" + door::ForegroundParameters(14, 7, 1) + "m");
  EXPECT_EQ(DoorState.CurrentForeground, 14);
}

}  // namespace

namespace {

// Unlike a silent FOSSIL, a silent internal port ends the program. In the NORESET row the factory
// would hand out a line, yet the opening fails because the port's base address is still 0. The
// message quotes that address from the port table as four hexadecimal digits.
TEST_F(StartupTest, AnInternalPortNoChipAnswersEndsTheVisitAtStartup) {
  struct Case {
    const char* name;
    std::string nodeFile;
    bool refuse;
    std::string shown;
  };
  const Case cases[] = {
      {"NORESET: the port table was never filled", "NORESET\r\n", false,
       "COM1 did not answer at 0000h, returning to BBS."},
      {"an address with nothing behind it", "PORT1 3F8 4\r\n", true,
       "COM1 did not answer at 03F8h, returning to BBS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    serial::ResetPortLayer();
    platform::Screen() = platform::TextScreen();
    refuseLines = c.refuse;
    WriteFile("NODE1.DAT", c.nodeFile);
    WriteFile("INFO.1", RemoteInfo(1, 2, 2400, 0));
    EXPECT_EQ(RunStartup({"1"}), 0);
    EXPECT_FALSE(returned);  // the module never gets to the game day or the ledger
    EXPECT_FALSE(serial::PortLayer.PortOpenResult);
    EXPECT_EQ(testsupport::ScreenRow(1), "");
    // The loading line has been cleared by then, and the message stands in row 2 under a blank
    // row.
    EXPECT_EQ(testsupport::ScreenRow(2), c.shown);
  }
}

}  // namespace

// vornhost as users run it: the sample directory it lays out, and the visit it starts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/outside_file.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch_dir.h"
#include "vorn_formats/record.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

// The lines of a text file whose every line ends in CR LF (a bare LF fails the test).
std::vector<std::string> CrLfLines(const fs::path& path) {
  // Cuts the text at each CR LF and keeps the lines without it, so "a\r\nb\r\n" gives "a" and "b".
  // An unfinished last line fails the test and is left out; an empty file gives no lines.
  const std::string text = ReadFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << path << " ends without CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    // The search looks for the pair only, so "a\nb\r\n" comes through as the single line "a\nb";
    // the LF left inside gives it away.
    EXPECT_EQ(lines.back().find('\n'), std::string::npos) << path;
    start = end + 2;
  }
  return lines;
}

// Keeps blanks in a path from splitting it into several shell words. The text itself must hold no
// single quote, which would end the quoting early.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the command through the shell with its output dropped and returns its exit code, or -1 if
// the shell did not exit normally. Standard input is /dev/null, so a program that needs a terminal
// cannot be tried this way; PlayInATerminal does that.
int RunCommand(const std::string& command) {
  int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VornhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_.Path();
    // Only a path at this point: the tests leave it to vornhost sample to create the directory.
    sample = root / "vorn";
  }

  testsupport::ScratchDir scratch_{"vornhost"};
  fs::path root, sample;
  const std::string vornhost = testsupport::BuiltProgram("vornhost");
};

TEST_F(VornhostTest, SampleLaysOutAVornDirectory) {
  ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted(sample.string())), 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(sample)) names.insert(entry.path().filename().string());
  const std::set<std::string> expected = {"NODE1.DAT", "NODE2.DAT",    "NODE3.DAT", "NODE4.DAT",
                                          "INFO.1",    "PLAYER.DAT",   "TIME.DAT",  "LOGNOW.TXT",
                                          "bar.txt",   "3RDPARTY.DAT", "VORN.EXE",  "wall.dat"};
  // Comparing whole sets catches a file too many as well as one that is missing.
  EXPECT_EQ(names, expected);

  for (int node = 1; node <= 4; ++node) {
    SCOPED_TRACE(node);
    const auto lines = CrLfLines(sample / ("NODE" + std::to_string(node) + ".DAT"));
    // As a set, the settings may stand in any order in the node file.
    std::set<std::string> settings(lines.begin(), lines.end());
    for (const char* line : {"BBSTYPE LOCAL", "STATUS ON", "COMPORT 1", ";FOSSIL"})
      EXPECT_EQ(settings.count(line), 1u) << line;
    // The lines are compared whole, so the commented-out ";FOSSIL" required above does not count
    // as "FOSSIL", which would switch the setting on.
    EXPECT_EQ(settings.count("FOSSIL"), 0u);
    EXPECT_EQ(lines.front().substr(0, 1), ";");
  }

  const auto info = CrLfLines(sample / "INFO.1");
  // Fatal on purpose, since the lines below are picked by index.
  ASSERT_EQ(info.size(), 10u);
  EXPECT_EQ(info[0], "0");
  EXPECT_EQ(info[1], "2");
  EXPECT_EQ(info[7], "0");
  // The name is spread over two lines, the first name and then the rest.
  EXPECT_EQ(info[5] + " " + info[6], "Mirelle Thorn");

  const std::string players = ReadFile(sample / "PLAYER.DAT");
  // No partial record at the end, which makes the division below exact and keeps every index in
  // the loop inside the file.
  ASSERT_EQ(players.size() % module::PlayerRecord::kSize, 0u);
  const size_t count = players.size() / module::PlayerRecord::kSize;
  ASSERT_GE(count, 5u);
  std::set<int> levels;
  bool colouredName = false;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const module::PlayerRecord record = testsupport::PlayerRecordIn(players, static_cast<int>(i));
    EXPECT_FALSE(record.Name().empty());
    EXPECT_FALSE(record.Weapon().empty());
    EXPECT_FALSE(record.Armour().empty());
    EXPECT_GT(record.Level(), 0);
    EXPECT_GT(record.HitPoints(), 0);
    EXPECT_LE(record.HitPoints(), record.MaxHitPoints());
    EXPECT_EQ(record.CleanFlag(), 1);
    levels.insert(record.Level());
    colouredName = colouredName || record.Name().find('`') != std::string::npos;
  }
  // A set drops duplicates, so equal sizes mean that no two players share a level.
  EXPECT_EQ(levels.size(), count);
  // At least one name must carry a backtick colour code; the visits played as player 1 rely on
  // such a name to show that the codes are taken out.
  EXPECT_TRUE(colouredName);

  // The day number is padded with two blanks, and they are part of the comparison.
  EXPECT_EQ(CrLfLines(sample / "TIME.DAT").front(), "  40");
  EXPECT_EQ(CrLfLines(sample / "bar.txt").size(), 20u);
  EXPECT_EQ(CrLfLines(sample / "wall.dat").size(), 1u);
  EXPECT_GE(CrLfLines(sample / "LOGNOW.TXT").size(), 3u);
  const auto addOns = CrLfLines(sample / "3RDPARTY.DAT");
  ASSERT_EQ(addOns.size(), 3u);
  EXPECT_EQ(addOns[0][0], ';');
  EXPECT_NE(addOns[1][0], ';');
}

// The hand-off file is written over in place: whatever stood at INFO.<n> before, longer or
// shorter, it holds the new caller's lines and nothing of the old file afterwards; a link
// planted there is not written through.
TEST_F(VornhostTest, TheHandOffFileHoldsTheNewCallerAloneWhateverWasThere) {
  // A directory that had no INFO.1 gives the reference content that every case below must end
  // with.
  ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted((root / "fresh").string())), 0);
  const std::string fresh = ReadFile(root / "fresh" / "INFO.1");
  ASSERT_FALSE(fresh.empty());
  const struct {
    const char* name;
    std::string before;
  } cases[] = {
      {"a longer one",
       "7\r\n0\r\nRIP NO\r\nFAIRY NO\r\n45\r\n" + std::string(300, 'x') + "\r\n\r\n2\r\n19200\r\n0\r\n"},
      {"a shorter one", "1\r\n"},
      {"one as long", std::string(fresh.size(), '#')},
  };
  // The name of the case is also the name of its directory, so no case sees the files of another.
  // The old file of equal length matters because there the size alone could not show that the
  // bytes were replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / c.name;
    fs::create_directories(dir);
    testsupport::WriteFile(dir / "INFO.1", c.before);
    ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted(dir.string())), 0);
    EXPECT_EQ(ReadFile(dir / "INFO.1"), fresh);
  }
  // Planted by another user of the directory: nothing reaches the file it leads to, and the
  // name ends as a plain file of its own.
  enum class Plant { Link, LinkToNothingYet, SecondName };
  const std::pair<Plant, const char*> plants[] = {{Plant::Link, "a link to a file outside"},
                                                  {Plant::LinkToNothingYet, "a link to a name outside"},
                                                  {Plant::SecondName, "a second name of a file outside"}};
  for (const auto& [plant, name] : plants) {
    SCOPED_TRACE(name);
    const fs::path dir = root / name;
    fs::create_directories(dir);
    // A hard link needs a file that exists, while a symbolic link may point at a name that does
    // not. That third case would show a writer that creates the target by following the link.
    testsupport::OutsideFile outside(plant != Plant::LinkToNothingYet);
    if (plant == Plant::SecondName) {
      fs::create_hard_link(outside.Path(), dir / "INFO.1");
    } else {
      fs::create_symlink(outside.Path(), dir / "INFO.1");
    }
    ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted(dir.string())), 0);
    EXPECT_TRUE(outside.Unchanged());
    // symlink_status looks at the name itself, so a link left in place fails even if it leads to a
    // plain file. A hard link passes this check either way; for that case the unchanged outside
    // file together with the fresh content shows that the name was detached from it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "INFO.1")));
    EXPECT_EQ(ReadFile(dir / "INFO.1"), fresh);
  }
}

// vornhost play in a terminal of its own (a pty); its exit code, and what it wrote.
int PlayInATerminal(const fs::path& program, const std::vector<std::string>& args, std::string* output) {
  // Standard output and standard error both arrive on the one terminal, so the output holds the
  // two together.
  testsupport::PtyOptions options;
  options.path = program.string();
  options.args = args;
  testsupport::PtyProgram play(options);
  const int code = play.WaitForExit(15000);
  *output = play.Output();
  return code;
}

// play writes INFO.<n> from the player's record and runs GORVIK.EXE <n> in the directory, and
// ends with its exit code; a stand-in GORVIK beside a copy of vornhost shows what it was given.
TEST_F(VornhostTest, PlayHandsTheCallerToGorvik) {
  ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted(sample.string())), 0);
  const fs::path bin = root / "bin";
  fs::create_directory(bin);
  fs::copy_file(vornhost, bin / "vornhost");
  std::ofstream(bin / "GORVIK.EXE")
      << "#!/bin/sh\necho \"$0 $# $1\" > started.txt\npwd >> started.txt\nexit 7\n";
  // Without the execute permission the script could not be started.
  fs::permissions(bin / "GORVIK.EXE", fs::perms::owner_all);

  std::string output;
  EXPECT_EQ(
      PlayInATerminal(bin / "vornhost", {"play", sample.string(), "--node", "3", "--player", "1"}, &output),
      7)
      << output;
  // The number in the file name comes from --node 3, and player 1 is asked for to get a name with
  // colour codes in it.
  const auto info = CrLfLines(sample / "INFO.3");
  ASSERT_EQ(info.size(), 10u);
  EXPECT_EQ(info[0], "1");
  EXPECT_EQ(info[1], "2");
  EXPECT_EQ(std::stoi(info[4]), 30);
  EXPECT_EQ(info[5], "EmberKnight");  // colour codes taken out; a one-word name
  EXPECT_EQ(info[6], "");
  EXPECT_EQ(info[7], "0");
  EXPECT_EQ(info[8], "0");
  EXPECT_EQ(info[9], "0");
  // Reading with >> splits at blanks and line ends alike: three words from the first line, then
  // the directory from the second. A path with a blank in it would shift the words.
  std::istringstream started(ReadFile(sample / "started.txt"));
  std::string program, argc, node, cwd;
  started >> program >> argc >> node >> cwd;
  EXPECT_EQ(program, (bin / "GORVIK.EXE").string());
  EXPECT_EQ(argc, "1");
  EXPECT_EQ(node, "3");
  // The working directory may be reported with symbolic links resolved, so the expected path is
  // resolved too.
  EXPECT_EQ(fs::path(cwd), fs::canonical(sample));
}

// What play refuses, each with its line and exit code, before GORVIK is started (the stand-in
// would leave started.txt).
TEST_F(VornhostTest, PlayRefusesWhatGorvikCouldNotStartWith) {
  ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted(sample.string())), 0);
  const fs::path bin = root / "bin";
  fs::create_directory(bin);
  fs::copy_file(vornhost, bin / "vornhost");
  // Started by play, the script would run in the sample directory, which is why started.txt is
  // looked for there.
  std::ofstream(bin / "GORVIK.EXE") << "#!/bin/sh\ntouch started.txt\n";
  fs::permissions(bin / "GORVIK.EXE", fs::perms::owner_all);
  const std::string dir = sample.string();
  // The terminal flag chooses how the case is run, and with it which line end the message has.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool terminal;
    int code;
    std::string said;
  };
  // A terminal turns each LF written to it into CR LF, so the messages read from one end in
  // "\r\n", while the one caught in a file ends in a bare "\n". Players count from 0: the sample's
  // six are 0 to 5, so both 99 and -1 fall outside.
  const Case cases[] = {
      {"standard input no terminal",
       {"play", dir},
       false,
       2,
       "vornhost play: standard input is not a terminal; a local visit needs one (serve and door take "
       "callers "
       "without one)\n"},
      {"a node without its node file",
       {"play", dir, "--node", "9"},
       true,
       1,
       "vornhost play: node 9 is not set up: " + dir + " has no NODE9.DAT\r\n"},
      {"node 0",
       {"play", dir, "--node", "0"},
       true,
       1,
       "vornhost play: node 0 is not set up: " + dir + " has no NODE0.DAT\r\n"},
      {"a player PLAYER.DAT does not hold",
       {"play", dir, "--player", "99"},
       true,
       1,
       "vornhost play: there is no player 99: PLAYER.DAT in " + dir + " holds 6 (0 to 5)\r\n"},
      {"a negative player",
       {"play", dir, "--player", "-1"},
       true,
       1,
       "vornhost play: there is no player -1: PLAYER.DAT in " + dir + " holds 6 (0 to 5)\r\n"},
      {"no directory",
       {"play", (root / "none").string()},
       true,
       1,
       "vornhost play: " + (root / "none").string() + " is not a directory\r\n"},
      {"an option without its number",
       {"play", dir, "--node"},
       true,
       2,
       "vornhost: play: --node wants a number from -32768 to 32767\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string said;
    int code = -1;
    if (c.terminal) {
      code = PlayInATerminal(bin / "vornhost", c.args, &said);
    } else {
      std::string command = Quoted((bin / "vornhost").string());
      for (const std::string& arg : c.args) command += " " + Quoted(arg);
      const fs::path err = root / "stderr.txt";
      // Only standard error is kept here, so the message has to be written there and not to
      // standard output.
      const int status = std::system((command + " </dev/null >/dev/null 2>" + Quoted(err.string())).c_str());
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      said = ReadFile(err);
    }
    EXPECT_EQ(code, c.code);
    // Only the beginning is compared, so more text may follow the message. Output that is too
    // short simply differs, as substr stops at the end of the string.
    EXPECT_EQ(said.substr(0, c.said.size()), c.said);
    EXPECT_FALSE(fs::exists(sample / "started.txt"));
  }
}

}  // namespace

// A board with many callers on many nodes: every player a whole record with a name of its own,
// and a node file for every node.
TEST_F(VornhostTest, SampleSizedForAManyNodeBoard) {
  ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted(sample.string()) + " --players 151 --nodes 70"), 0);
  const std::string players = ReadFile(sample / "PLAYER.DAT");
  // The exact size makes the copies below stay in range: the last player, 150, ends at 151
  // records, the end of the file.
  ASSERT_EQ(players.size(), 151u * module::PlayerRecord::kSize);
  std::set<std::string> names;
  for (size_t i = 0; i < 151; ++i) {
    module::PlayerRecord record;
    std::copy_n(players.begin() + static_cast<std::ptrdiff_t>(i * record.kSize), record.kSize,
                record.bytes.begin());
    EXPECT_FALSE(record.Name().empty()) << "player " << i;
    names.insert(record.Name());
  }
  EXPECT_EQ(names.size(), 151u);
  for (int node = 1; node <= 70; ++node)
    EXPECT_TRUE(fs::exists(sample / ("NODE" + std::to_string(node) + ".DAT")));
  // One past the number asked for, to show that the count is not overrun.
  EXPECT_FALSE(fs::exists(sample / "NODE71.DAT"));

  struct Case {
    const char* name;
    const char* options;
  };
  // 151 players were accepted above, so 152 is the first number over the limit, and 0 is just
  // below the smallest useful one.
  const Case refused[] = {{"too many players", "--players 152"},
                          {"no players", "--players 0"},
                          {"no nodes", "--nodes 0"},
                          {"unknown option", "--colour 3"},
                          {"missing number", "--nodes"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The options stay unquoted so that the shell splits "--players 152" into two arguments; the
    // directory is quoted because it must remain one.
    EXPECT_EQ(RunCommand(vornhost + " sample " + Quoted((root / "other").string()) + " " + c.options), 2);
  }
}

namespace {

// A local screen on a terminal smaller than 80 x 25 says so once, on the screen and in
// GORVIK.LOG, and the visit goes on; a terminal of the screen's size hears nothing of it.
TEST_F(VornhostTest, ASmallTerminalIsToldOnceAndTheVisitGoesOn) {
  struct Case {
    const char* name;
    int columns, rows;
    std::string note;  // the top row's start after the first picture; "" for none
  };
  // At 80 x 24 a single missing row is enough for the note. At 40 columns the row holds just the
  // first 40 characters of it, up to "sc"; at 60 the whole note fits.
  const Case cases[] = {
      {"narrow and short", 60, 20, "This terminal is 60 x 20: the 80 x 25 screen is cut off."},
      {"short only", 80, 24, "This terminal is 80 x 24: the 80 x 25 screen is cut off."},
      {"narrower than the note", 40, 25, "This terminal is 40 x 25: the 80 x 25 sc"},
      {"the screen's size", 80, 25, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new sample: the case before has played the day's visit, and the same
    // player would be turned away. The log is removed as well, so that the count below covers this
    // case alone.
    fs::remove_all(sample);
    ASSERT_EQ(RunCommand(vornhost + " sample " + Quoted(sample.string())), 0);
    const fs::path log = root / "GORVIK.LOG";
    fs::remove(log);
    testsupport::PtyOptions options;
    options.path = vornhost;
    options.args = {"play", sample.string()};
    options.env = {{"GORVIK_LOG", log.string()}};
    options.columns = c.columns;
    options.rows = c.rows;
    testsupport::PtyProgram play(options);
    ASSERT_TRUE(play.WaitForText("Welcome to Tellmar Hill", 15000)) << play.Dump();
    // The greeting may show before the picture is complete, so the top row is read once the output
    // has settled.
    ASSERT_TRUE(play.WaitForQuiet(200, 15000));
    if (!c.note.empty()) {
      EXPECT_EQ(play.RowText(1), c.note) << play.Dump();
    }
    // The visit goes on: home, and the end of the visit.
    play.Send("h");
    ASSERT_TRUE(play.WaitForText("ENTER", 15000)) << play.Dump();
    play.Send("\r");
    EXPECT_EQ(play.WaitForExit(15000), 0);
    // A log that does not exist counts as empty, since a visit with nothing to report need not
    // have made one.
    const std::string logged = fs::exists(log) ? ReadFile(log) : "";
    // Starts at the colon, so whatever stands before it on the log line is not compared. Unlike
    // the note on the screen, this line is expected whole at every width.
    const std::string line = ": the local terminal is " + std::to_string(c.columns) + " x " +
                             std::to_string(c.rows) + ": the 80 x 25 screen is cut off\n";
    const size_t at = logged.find(line);
    // Both sides are yes or no: the line must be there exactly when a note is expected, so at 80 x
    // 25 finding it would be the failure.
    EXPECT_EQ(at != std::string::npos, !c.note.empty()) << logged;
    if (at != std::string::npos) {
      // Searching on from one character past the first hit finds a second copy, if there is one.
      EXPECT_EQ(logged.find(line, at + 1), std::string::npos) << "logged twice";
    }
    // Drawn once, and only on a small terminal.
    const size_t shown = play.Output().find("This terminal is");
    // This looks through everything the program wrote and not just the final screen, so a note
    // that was drawn and later covered still counts. The short search text also fits the narrowest
    // case, where the note is cut.
    EXPECT_EQ(shown != std::string::npos, !c.note.empty());
    if (shown != std::string::npos) {
      EXPECT_EQ(play.Output().find("This terminal is", shown + 1), std::string::npos);
    }
  }
}

}  // namespace

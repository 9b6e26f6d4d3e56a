// GWCFG as a sysop runs it: in a terminal of its own, on a VORN directory laid out here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/installer_fixture.h"
#include "tests/support/files.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using e2etest::kOtherEntries;
using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyProgram;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Drives a real GWCFG.EXE in a pseudo-terminal and judges it by the screen it draws, its exit code
// and the files it leaves. SetUp gives each test a fresh scratch tree with a VORN directory and a
// door folder, and Options points the program at both. The tests then wait for a prompt before
// sending each key, and compare files once the program has exited.
class GwcfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_.Path();
    vorn = root / "vorn";
    door = root / "doors" / "gorvik";
    e2etest::LayVornForGwcfg(vorn);
    fs::create_directories(door);
    // The door's files as the sysop unpacked them beside GWCFG.
    fs::copy_file(BuiltProgram("GWCFG.EXE"), door / "GWCFG.EXE");
    fs::copy_file(BuiltProgram("GORVIK.EXE"), door / "GORVIK.EXE");
    for (const char* name : {"GORVIK.DOC", "FILE_ID.DIZ", "3RDPARTY.TXT"}) {
      fs::copy_file(fs::path(GORVIK_SOURCE_DIR) / "release" / name, door / name);
    }
  }

  PtyOptions Options() const {
    PtyOptions options;
    options.path = (door / "GWCFG.EXE").string();
    options.cwd = door.string();
    options.env = {{"GORVIK_DRIVE_C", root.string()}};
    return options;
  }

  testsupport::ScratchDir scratch_{"gwcfg-e2e"};
  fs::path root, vorn, door;
};

// Both runs work on the same directories: the second uninstalls what the first installed, so the
// blocks can't be swapped or split into separate tests.
TEST_F(GwcfgTest, InstallsWithTheAnnouncementThenUninstallsWithTheAutoDeletion) {
  {
    PtyProgram gwcfg(Options());
    ASSERT_TRUE(gwcfg.WaitForText("(Q)uit To Dos"));
    EXPECT_EQ(gwcfg.RowText(5), " [\u221E] (I)nstall Gorviks World to 3RDPARTY.DAT");
    EXPECT_EQ(gwcfg.RowText(9), "  Your Current Directory be " + door.string() + "/.");
    gwcfg.Send("i");
    ASSERT_TRUE(gwcfg.WaitForText("Directory :"));
    ASSERT_TRUE(gwcfg.WaitForText("C:\\VORN\\"));
    // The field: white on magenta, one cell wider than its 60 characters.
    EXPECT_EQ(gwcfg.RowText(12), "  Directory :C:\\VORN\\");
    // The label "  Directory :" takes 13 columns, so the field starts at column 14; 60 characters
    // and one more cell end it at 74, and 75 is back to 0x07.
    EXPECT_EQ(gwcfg.CellColours(14, 12).PcAttribute(), 0x5F);
    EXPECT_EQ(gwcfg.CellColours(74, 12).PcAttribute(), 0x5F);
    EXPECT_EQ(gwcfg.CellColours(75, 12).PcAttribute(), 0x07);
    // Enter alone accepts the directory already in the field, just as it takes the [Y] at the next
    // prompt.
    gwcfg.Send("\r");
    ASSERT_TRUE(gwcfg.WaitForText("Choice [Y] :"));
    EXPECT_TRUE(gwcfg.WaitForText("VERIFIED!"));
    EXPECT_TRUE(gwcfg.WaitForText("(1) Fishing Hole"));
    EXPECT_TRUE(gwcfg.WaitForText("Adding Line 2: Gorviks World"));
    gwcfg.Send("\r");
    ASSERT_TRUE(gwcfg.WaitForText("Successfully installed Gorviks World."));
    ASSERT_TRUE(gwcfg.WaitForText("<MORE>"));
    gwcfg.Send(" ");
    EXPECT_EQ(gwcfg.WaitForExit(), 0);
    // Back to the screen GWCFG found.
    EXPECT_EQ(gwcfg.RowText(1), "loading..");
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(gwcfg.RowText(row), "") << gwcfg.Dump();
  }
  // An entry is two lines, the program's path with " *" and then the coloured title; it must
  // follow the entries already there, which stay byte for byte.
  const std::string entry = door.string() + "/GORVIK.EXE *\r\n`1G`9o`7rvi`9k`1s `8World\r\n";
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), std::string(kOtherEntries) + entry);
  EXPECT_EQ(ReadFile(vorn / "wall.dat"), "  `0Grimwick               `%-`5Wow did I code this?\r\n");
  EXPECT_NE(ReadFile(vorn / "LOGNOW.TXT").find("Step up and find `1G`9o`7rvi`9k`1s `8World."),
            std::string::npos);
  EXPECT_NE(ReadFile(vorn / "bar.txt").find("  `2Shut up you lamer.\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(door / "GORVIK.CFG"), "C:\\VORN\\\r\n");

  // The module has not been played here, so a data file of 1322 zero bytes is laid down for the
  // uninstall to delete.
  WriteFile(vorn / "GORVIK.DAT", std::string(1322, '\0'));
  {
    PtyProgram gwcfg(Options());
    ASSERT_TRUE(gwcfg.WaitForText("(Q)uit To Dos"));
    gwcfg.Send("U");
    ASSERT_TRUE(gwcfg.WaitForText("RADD!  I found it..."));
    ASSERT_TRUE(gwcfg.WaitForText("<MORE>"));
    gwcfg.Send("x");
    ASSERT_TRUE(gwcfg.WaitForText("Any other key to abort this option:"));
    // The star confirms the deletion; another key would abort it and leave the files checked below
    // in place.
    gwcfg.Send("*");
    ASSERT_TRUE(gwcfg.WaitForText("Thanks for nuthing. (jerk) =p"));
    EXPECT_EQ(gwcfg.WaitForExit(), 0);
    EXPECT_TRUE(gwcfg.WaitForText("Deleting \"C:\\VORN\\wall.dat\"....Spanked!"));
    // Ended at once: GWCFG's last screen stays.
    EXPECT_NE(gwcfg.RowText(1), "loading..");
  }
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), kOtherEntries);
  for (const char* name : {"GORVIK.EXE", "GORVIK.DOC", "FILE_ID.DIZ", "3RDPARTY.TXT", "GORVIK.CFG"}) {
    EXPECT_FALSE(fs::exists(door / name)) << name;
  }
  // The deletion has limits: GWCFG.EXE itself and VORN's bar.txt remain, although the install
  // wrote to the latter.
  EXPECT_TRUE(fs::exists(door / "GWCFG.EXE"));
  EXPECT_FALSE(fs::exists(vorn / "GORVIK.DAT"));
  EXPECT_FALSE(fs::exists(vorn / "wall.dat"));
  EXPECT_TRUE(fs::exists(vorn / "bar.txt"));
}

TEST_F(GwcfgTest, QuitGivesBackTheTerminalAsItWasWithLoadingLast) {
  PtyOptions options = Options();
  // The shell prints a line first, then exec puts GWCFG in its place, so the exit code awaited is
  // GWCFG's own.
  options.path = "/bin/sh";
  options.args = {"-c", "echo before GWCFG; exec ./GWCFG.EXE"};
  PtyProgram gwcfg(options);
  ASSERT_TRUE(gwcfg.WaitForText("(Q)uit To Dos"));
  // The marker moves and stays where it was left; Esc only redraws.
  gwcfg.Send("\x1B[A");
  ASSERT_TRUE(gwcfg.WaitForQuiet());
  gwcfg.Send("\x1B");
  // The quiet spell lets the lone Esc be taken as a key by itself, before the q follows it.
  ASSERT_TRUE(gwcfg.WaitForQuiet(200));
  // The marker starts on row 5, so a single Up wraps round to the last choice on row 7.
  EXPECT_EQ(gwcfg.RowText(7), " [\u221E] (Q)uit To Dos") << gwcfg.Dump();
  gwcfg.Send("q");
  EXPECT_EQ(gwcfg.WaitForExit(), 0);
  EXPECT_EQ(gwcfg.RowText(1), "loading..");
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(gwcfg.RowText(row), "") << gwcfg.Dump();
  EXPECT_EQ(gwcfg.Screen().CursorRow(), 2);
  // The line printed before GWCFG started must have scrolled off into the history, not been
  // erased.
  const std::vector<std::string>& above = gwcfg.Screen().Scrollback();
  EXPECT_NE(std::find(above.begin(), above.end(), "before GWCFG"), above.end());
  EXPECT_FALSE(fs::exists(door / "GORVIK.CFG"));
}

}  // namespace

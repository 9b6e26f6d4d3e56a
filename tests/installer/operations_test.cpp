/*
 * Runs GWCFG's install and uninstall in-process with scripted keystrokes, then checks the files on
 * disk and the fake text screen. A test lays files in the scratch directory, hands RunGwcfg one
 * string with the answers in the order of the prompts, and compares the results byte for byte. A
 * script that runs dry at a prompt returns kOutOfKeys, which some tests use on purpose to keep a
 * message on the screen. RunGwcfg resets the PC, the screen and the installer first, so what one
 * run passes to the next lies on disk. One key too many or too few in a script shifts the answers
 * that follow.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/pc/pc.h"
#include "tests/installer/installer_fixture.h"
#include "tests/support/outside_file.h"

namespace installertest {
namespace {

namespace fs = std::filesystem;

// An entry is two lines, the command and then the title with its colour codes. The leading remark
// line belongs to no entry, so it shows whether GWCFG keeps lines it has no use for.
constexpr const char* kOtherEntries = "; add-on programs\r\nC:\\FISH\\FISH.EXE *\r\n`2Fishing Hole\r\n";
constexpr const char* kTitle = "`1G`9o`7rvi`9k`1s `8World";

// Menu I, Enter on the proposed directory (C:\VORN\, mapped to the scratch VORN), then the
// answer to the announcement question and a key for the last pause.
constexpr const char* kInstallNoAnnouncement = "I\rnx";
// Enter at the announcement question counts as yes, just as "y" does in
// AnnouncementSkipsMissingFiles.
constexpr const char* kInstallAnnounced = "I\r\rx";

// Adds the expected texts to the fixture. Both helpers write CR LF line ends, since the tests
// compare whole files.
class OperationsTest : public InstallerTest {
 protected:
  std::string Entry() const { return home.string() + "/GORVIK.EXE *\r\n" + kTitle + "\r\n"; }
  std::string Bar(int lines) const {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
  }
};

TEST_F(OperationsTest, InstallAppendsTheEntryResetsTheWallAndRestoresTheScreen) {
  WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  WriteFile(vorn / "wall.dat", "  old wall line\r\n");
  WriteFile(vorn / "LOGNOW.TXT", "news\r\n");
  // Zero also proves that the script fits the prompts: a prompt too many would have ended the run
  // with kOutOfKeys.
  EXPECT_EQ(RunGwcfg(kInstallNoAnnouncement), 0);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), std::string(kOtherEntries) + Entry());
  EXPECT_EQ(ReadFile(vorn / "wall.dat"), "  `0Grimwick               `%-`5Wow did I code this?\r\n");
  EXPECT_EQ(ReadFile(home / "GORVIK.CFG"), "C:\\VORN\\\r\n");
  // Answering "n" must leave the news alone, although the file is there to be written.
  EXPECT_EQ(ReadFile(vorn / "LOGNOW.TXT"), "news\r\n");
  // The DOS screen as GWCFG found it, with its own first line.
  EXPECT_EQ(Row(1), "loading..");
  // Everything the installer drew has to be gone, and the cursor waits right under the one line
  // that was there before.
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(Row(row), "") << row;
  EXPECT_EQ(platform::Screen().CursorColumn(), 1);
  EXPECT_EQ(platform::Screen().CursorRow(), 2);
  EXPECT_EQ(platform::Screen().cursorShape, platform::CursorShape::Underline);
}

// The list ends in the middle of a line. Without a line end added before the entry, the path of
// GORVIK.EXE would run on from "`2Fishing Hole" and both entries would be spoilt.
TEST_F(OperationsTest, AListWithoutItsLastLineEndKeepsItsLinesApart) {
  WriteFile(vorn / "3RDPARTY.DAT", "C:\\FISH\\FISH.EXE *\r\n`2Fishing Hole");
  EXPECT_EQ(RunGwcfg(kInstallNoAnnouncement), 0);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), "C:\\FISH\\FISH.EXE *\r\n`2Fishing Hole\r\n" + Entry());
}

// Text typed at the directory field takes the place of the proposed directory. The path is saved
// in capitals while the directory on disk has lower-case letters, so the lookup has to ignore case
// for the install to succeed.
TEST_F(OperationsTest, InstallFindsATypedLinuxPathWhateverItsCase) {
  WriteFile(vorn / "3RDPARTY.DAT", "");
  const std::string typed = vorn.string() + "/";
  EXPECT_EQ(RunGwcfg("I" + typed + "\rnx"), 0);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), Entry());
  EXPECT_EQ(ReadFile(home / "GORVIK.CFG"), installer::UpperCase(typed) + "\r\n");
}

// The first answer lacks the final slash and the field asks again; the second is typed in full.
// The "n" and "x" reach their own prompts only if exactly one answer was refused.
TEST_F(OperationsTest, ADirectoryWithoutItsSeparatorIsRefusedUntilRight) {
  WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  // Without the trailing separator, then the right one.
  EXPECT_EQ(RunGwcfg("I" + vorn.string() + "\r" + vorn.string() + "/\rnx"), 0);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), std::string(kOtherEntries) + Entry());
}

TEST_F(OperationsTest, TheAnnouncementGoesToTheNewsAndTheBar) {
  struct Case {
    const char* name;
    int barLines;
    int lastKept;    // lines 3 to this one stay
    int emptyLines;  // read beyond the end
  };
  // The expected bar is always 16 old or empty lines plus 4 new ones. With 25 lines, 3 to 18 stay
  // and 19 to 25 are dropped; with 5 lines, 3 to 5 stay and 13 empty ones make up the 16.
  const Case cases[] = {
      {"a long bar keeps lines 3 to 18", 25, 18, 0},
      {"a bar of 18 lines keeps all but two", 18, 18, 0},
      {"a short bar gets empty lines", 5, 5, 13},
      {"an empty bar", 0, 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the empty bar lastKept is 2, so the first loop adds nothing and the 16 empty lines are
    // all that is expected before the new text.
    std::string kept;
    for (int i = 3; i <= c.lastKept; ++i) kept += "line " + std::to_string(i) + "\r\n";
    for (int i = 0; i < c.emptyLines; ++i) kept += "\r\n";
    // Each case lays the list afresh: the entry appended by the case before would make this
    // install a refused one.
    WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
    WriteFile(vorn / "LOGNOW.TXT", "news\r\n");
    WriteFile(vorn / "bar.txt", Bar(c.barLines));
    EXPECT_EQ(RunGwcfg(kInstallAnnounced), 0);
    EXPECT_EQ(ReadFile(vorn / "LOGNOW.TXT"),
              "news\r\n"
              "  `2You hear stories of another world. A place you can come rich, or\r\n"
              "  `2loose. Step up and find `1G`9o`7rvi`9k`1s `8World.\r\n"
              "                                `2-`0=`2-`0=`2-`0=`2-\r\n");
    EXPECT_EQ(ReadFile(vorn / "bar.txt"), kept +
                                              "  `%Gervik\r\n"
                                              "  `0Im so much `%..eLItE..............\r\n"
                                              "  `%Lumo\r\n"
                                              "  `2Shut up you lamer.\r\n");
    // The backup name must not outlive a successful rewrite of the bar.
    EXPECT_FALSE(fs::exists(vorn / "GORVIK.BAK"));
  }
}

// Saying yes with neither file present is no error: the run still ends with 0, and the
// announcement does not create them.
TEST_F(OperationsTest, AnnouncementSkipsMissingFiles) {
  WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  EXPECT_EQ(RunGwcfg("I\ryx"), 0);
  EXPECT_FALSE(fs::exists(vorn / "LOGNOW.TXT"));
  EXPECT_FALSE(fs::exists(vorn / "bar.txt"));
  EXPECT_FALSE(fs::exists(vorn / "GORVIK.BAK"));
}

TEST_F(OperationsTest, InstallRefusesWhenTheTitleIsThereInAnyCase) {
  struct Case {
    const char* name;
    std::string list;
  };
  // The commands differ from the one GWCFG would write, so the title alone decides. It is compared
  // without regard to case, and text after it does not hide the match.
  const std::vector<Case> cases = {
      {"in capitals", "C:\\OLD\\GORVIK.EXE *\r\n`1G`9O`7RVI`9K`1S `8WORLD\r\n"},
      {"followed by more text", "X.EXE\r\n`1G`9o`7rvi`9k`1s `8World Deluxe\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(vorn / "3RDPARTY.DAT", c.list);
    // The "x" answers the pause after the refusal, which leads back to the menu, so "Q" is needed
    // to end the run.
    EXPECT_EQ(RunGwcfg("I\rxQ"), 0);
    EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), c.list);
    // The refusal has to come before the wall is reset, or a refused install would still wipe the
    // players' lines.
    EXPECT_FALSE(fs::exists(vorn / "wall.dat"));
  }
}

TEST_F(OperationsTest, InstallingTwiceIsRefusedOnTheWayToTheMenu) {
  WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  ASSERT_EQ(RunGwcfg(kInstallNoAnnouncement), 0);
  // Stop at the pause after the refusal to see the message.
  EXPECT_EQ(RunGwcfg("I\r"), FakeKeyboard::kOutOfKeys);
  EXPECT_TRUE(ShowsText("WOAH BABY!"));
  EXPECT_TRUE(ShowsText("(1) Fishing Hole"));
  // The titles are listed without their colour codes, and the remark line at the head of the list
  // gets no number.
  EXPECT_TRUE(ShowsText("(2) Gorviks World"));
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), std::string(kOtherEntries) + Entry());
}

// The first run stops at the pause so that the message can be read from the screen; the second
// goes through the pause and quits from the menu. A missing list is reported, not created.
TEST_F(OperationsTest, InstallWithoutAListSaysSoAndGoesBackToTheMenu) {
  EXPECT_EQ(RunGwcfg("I\r"), FakeKeyboard::kOutOfKeys);
  EXPECT_TRUE(ShowsText("ERROR MAN!"));
  EXPECT_FALSE(fs::exists(vorn / "3RDPARTY.DAT"));
  EXPECT_EQ(RunGwcfg("I\rxQ"), 0);
}

// The added program has no " *" after its command, so the list holds both forms of entry. Taking
// out GWCFG's two lines must not touch any of the others.
TEST_F(OperationsTest, UninstallGivesBackTheListByteForByte) {
  const std::string before = std::string(kOtherEntries) + "C:\\LAST\\LAST.EXE\r\n`4Last one\r\n";
  WriteFile(vorn / "3RDPARTY.DAT", before);
  ASSERT_EQ(RunGwcfg(kInstallNoAnnouncement), 0);
  // Guards the test itself: had the install changed nothing, the comparison after the uninstall
  // would pass without proving anything.
  ASSERT_NE(ReadFile(vorn / "3RDPARTY.DAT"), before);
  // Menu U, the list is found at C:\VORN\, a key for the pause, no auto deletion, quit.
  EXPECT_EQ(RunGwcfg("UxnQ"), 0);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), before);
  EXPECT_FALSE(fs::exists(vorn / "3RDPARTY.HOL"));
  EXPECT_TRUE(fs::exists(vorn / "wall.dat"));
  EXPECT_TRUE(fs::exists(home / "GORVIK.CFG"));
}

// The list is written back even when the entry is not found, and each line then gets its line end.
// That is why the empty file comes out as "\r\n" and the unfinished last line is completed.
TEST_F(OperationsTest, UninstallWithoutTheEntryRewritesTheList) {
  struct Case {
    const char* name;
    std::string list;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"other entries only", kOtherEntries, kOtherEntries},
      {"an empty list becomes one empty line", "", "\r\n"},
      {"a last line without its line end gets one", "A.EXE\r\n`2A", "A.EXE\r\n`2A\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(vorn / "3RDPARTY.DAT", c.list);
    EXPECT_EQ(RunGwcfg("U"), FakeKeyboard::kOutOfKeys);
    EXPECT_TRUE(ShowsText("Crap!  We have an ERROR!"));
    EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), c.after);
  }
}

TEST_F(OperationsTest, UninstallAsksOnceForTheDirectoryOfTheList) {
  fs::path elsewhere = root / "Games" / "Vorn";
  fs::create_directories(elsewhere);
  WriteFile(elsewhere / "3rdparty.dat", std::string(kOtherEntries) + Entry());
  // Not at C:\VORN\: the directory is asked for, typed in lower case.
  EXPECT_EQ(RunGwcfg("Uc:\\games\\vorn\\\rxnQ"), 0);
  EXPECT_EQ(ReadFile(elsewhere / "3rdparty.dat"), kOtherEntries);
  // An uninstall does not record the directory typed, so the next run below finds no list by
  // itself and asks again.
  EXPECT_FALSE(fs::exists(home / "GORVIK.CFG"));

  EXPECT_EQ(RunGwcfg("Uc:\\nowhere\\\r"), FakeKeyboard::kOutOfKeys);
  EXPECT_TRUE(ShowsText("DoH! 3RDPARTY.DAT isn't in there.  Try again."));
}

// Covers three things in one run: which files go, which similar names stay, and the order of the
// messages on the screen.
TEST_F(OperationsTest, AutoDeletionRemovesTheFilesInOrderAndLeavesTheScreen) {
  WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  ASSERT_EQ(RunGwcfg(kInstallNoAnnouncement), 0);
  // Every file the module makes, those a killed node leaves behind among them.
  const std::vector<fs::path> files = {
      home / "GORVIK.EXE", home / "GORVIK.DOC",         home / "FILE_ID.DIZ", home / "3RDPARTY.TXT",
      home / "GORVIK.CFG", home / "GORVIK.LOG",         vorn / "GORVIK.DAT",  vorn / "wall.dat",
      vorn / "wall.lck",   vorn / "gorvik.lck",         vorn / "GORVIK.DAX",  vorn / "GORVIK.DAT.new4242",
      vorn / "trim.007",   vorn / ".gorvik-lock.3.bbs1"};
  for (const fs::path& f : files) {
    // The install above has already made GORVIK.CFG and wall.dat; those stay as GWCFG wrote them
    // and only the others are filled in.
    if (!fs::exists(f)) WriteFile(f, "x");
  }
  WriteFile(home / "GWCFG.EXE", "x");
  WriteFile(vorn / "bar.txt", "bar\r\n");
  // Names that only look like the module's: VORN's own, and another program's.
  const std::vector<fs::path> kept = {
      vorn / "TIME.DAX",  vorn / "GORVIK.DAT.newer",     vorn / "trim.txt",     vorn / "trim.",
      vorn / "xtrim.001", vorn / ".vornhost-node1.lock", vorn / ".gorvik-lock."};
  for (const fs::path& f : kept) WriteFile(f, "x");

  // The star is the answer that agrees to the deletion. The program then ends by itself, so no "Q"
  // follows.
  EXPECT_EQ(RunGwcfg("Ux*"), 0);
  for (const fs::path& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  for (const fs::path& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(home / "GWCFG.EXE"));
  EXPECT_TRUE(fs::exists(vorn / "bar.txt"));
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), kOtherEntries);

  // Files in home are shown by bare name, those of VORN with the directory. The fixed names come
  // first in lower case; the last three carry the spelling found on disk, in byte order.
  const std::vector<std::string> shown = {"gorvik.exe",
                                          "gorvik.doc",
                                          "file_id.diz",
                                          "3rdparty.txt",
                                          "gorvik.cfg",
                                          "gorvik.log",
                                          "C:\\VORN\\gorvik.dat",
                                          "C:\\VORN\\wall.dat",
                                          "C:\\VORN\\wall.lck",
                                          "C:\\VORN\\gorvik.lck",
                                          "C:\\VORN\\gorvik.dax",
                                          "C:\\VORN\\.gorvik-lock.3.bbs1",
                                          "C:\\VORN\\GORVIK.DAT.new4242",
                                          "C:\\VORN\\trim.007"};
  int row = 0;
  for (const std::string& name : shown) {
    int found = 0;
    // The search starts below the previous match, which turns finding the names into a check of
    // their order. A missing name leaves found at 0 and fails the comparison with row.
    for (int r = row + 1; r <= 25 && found == 0; ++r) {
      if (Row(r) == "  Deleting \"" + name + "\"....Spanked!") found = r;
    }
    EXPECT_GT(found, row) << name << "\n" << ScreenText();
    row = found;
  }
  EXPECT_TRUE(ShowsText("Thanks for nuthing. (jerk) =p"));
  // Ended at once: the DOS screen is not put back.
  EXPECT_NE(Row(1), "loading..");
  EXPECT_EQ(platform::Screen().cursorShape, platform::CursorShape::Underline);
}

// On a case-sensitive disk a list may lie there in both spellings: GWCFG reads and writes one
// of them, the same one each time, and leaves the other alone.
TEST_F(OperationsTest, BothSpellingsOfTheListAreOneFile) {
  WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  // Needs a disk that tells the two names apart; elsewhere this write would replace the list just
  // laid.
  WriteFile(vorn / "3rdparty.dat", "C:\\OTHER\\OTHER.EXE *\r\n`2Other list\r\n");
  ASSERT_EQ(RunGwcfg(kInstallNoAnnouncement), 0);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), std::string(kOtherEntries) + Entry());
  EXPECT_EQ(ReadFile(vorn / "3rdparty.dat"), "C:\\OTHER\\OTHER.EXE *\r\n`2Other list\r\n");
  // Installed once: a second install finds the entry where the first one put it.
  EXPECT_EQ(RunGwcfg("I\rx"), FakeKeyboard::kOutOfKeys);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), std::string(kOtherEntries) + Entry());
  EXPECT_EQ(RunGwcfg("UxnQ"), 0);
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), kOtherEntries);
  EXPECT_EQ(ReadFile(vorn / "3rdparty.dat"), "C:\\OTHER\\OTHER.EXE *\r\n`2Other list\r\n");
}

TEST_F(OperationsTest, DecliningTheAutoDeletionKeepsEverything) {
  WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  ASSERT_EQ(RunGwcfg(kInstallNoAnnouncement), 0);
  WriteFile(home / "GORVIK.EXE", "x");
  EXPECT_EQ(RunGwcfg("UxnQ"), 0);
  EXPECT_TRUE(fs::exists(home / "GORVIK.EXE"));
  EXPECT_TRUE(fs::exists(home / "GORVIK.CFG"));
  EXPECT_TRUE(fs::exists(vorn / "wall.dat"));
  // Leaving through the menu restores the screen, unlike the run that deletes the files.
  EXPECT_EQ(Row(1), "loading..");
}

// Others may write VORN's directory (and GWCFG's, when the sysop keeps the door's files
// there). Whatever they planted at a name GWCFG writes, the file outside stays as it was and
// the name ends as a plain file with what GWCFG meant to put there.
TEST_F(OperationsTest, WhateverIsPlantedAtANameGwcfgWritesNothingOutsideIsWritten) {
  using testsupport::Plant;
  // planted is the name that gets the link, result the file whose text is checked. They differ
  // where the planted name is only used on the way, as with 3RDPARTY.HOL and 3RDPARTY.DAT.
  struct Case {
    const char* name;
    fs::path planted;
    std::string keys;
    fs::path result;
    std::string expected;
  };
  const std::string bar = Bar(18);
  const std::vector<Case> cases = {
      {"3RDPARTY.HOL at uninstall", vorn / "3RDPARTY.HOL", "UxnQ", vorn / "3RDPARTY.DAT", kOtherEntries},
      {"GORVIK.BAK at the announcement", vorn / "GORVIK.BAK", kInstallAnnounced, vorn / "bar.txt",
       bar.substr(bar.find("line 3")) +
           "  `%Gervik\r\n  `0Im so much `%..eLItE..............\r\n  `%Lumo\r\n  `2Shut up you lamer.\r\n"},
      {"wall.dat at install", vorn / "wall.dat", kInstallNoAnnouncement, vorn / "wall.dat",
       "  `0Grimwick               `%-`5Wow did I code this?\r\n"},
      // Typed: a link to a file there is read as the directory last used.
      {"GORVIK.CFG at install", home / "GORVIK.CFG", "IC:\\VORN\\\rnx", home / "GORVIK.CFG",
       "C:\\VORN\\\r\n"},
  };
  for (const Case& c : cases) {
    for (Plant plant : {Plant::Symlink, Plant::DanglingSymlink, Plant::HardLink}) {
      SCOPED_TRACE(std::string(c.name) + ", " + testsupport::PlantName(plant));
      // The flag is false for the dangling link alone, whose target must not exist.
      testsupport::OutsideFile outside(plant != Plant::DanglingSymlink);
      // Clears what the previous plant left. Removing a link takes away the link itself and never
      // its target.
      for (const char* name : {"3RDPARTY.DAT", "3RDPARTY.HOL", "GORVIK.BAK", "wall.dat", "bar.txt"}) {
        fs::remove(vorn / name);
      }
      fs::remove(home / "GORVIK.CFG");
      // An uninstall needs the entry in the list beforehand, while an install would be refused if
      // it were there.
      const bool uninstall = c.keys[0] == 'U';
      WriteFile(vorn / "3RDPARTY.DAT", uninstall ? std::string(kOtherEntries) + Entry() : kOtherEntries);
      WriteFile(vorn / "bar.txt", bar);
      // VORN's files as a board shared by a group of users keeps them.
      fs::permissions(vorn / "3RDPARTY.DAT", fs::perms(0660));
      fs::permissions(vorn / "bar.txt", fs::perms(0660));
      testsupport::PlantLink(plant, outside, c.planted);
      EXPECT_EQ(RunGwcfg(c.keys), 0) << ScreenText();
      EXPECT_TRUE(outside.Unchanged());
      EXPECT_TRUE(testsupport::IsPlainFile(c.result));
      EXPECT_EQ(ReadFile(c.result), c.expected);
      // Owner and group may read and write. A list replaced by a new file must take over these
      // permissions, or the other users of the group would be shut out.
      EXPECT_EQ(fs::status(vorn / "3RDPARTY.DAT").permissions(), fs::perms(0660));
      EXPECT_EQ(fs::status(vorn / "bar.txt").permissions(), fs::perms(0660));
      EXPECT_TRUE(testsupport::IsPlainFile(vorn / "3RDPARTY.DAT"));
      EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"),
                uninstall ? std::string(kOtherEntries) : kOtherEntries + Entry());
      // symlink_status looks at the name itself. Plain exists follows links and would report a
      // dangling one left behind as absent.
      EXPECT_FALSE(fs::exists(fs::symlink_status(vorn / "3RDPARTY.HOL")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(vorn / "GORVIK.BAK")));
    }
  }
}

// Ctrl-C at any prompt ends GWCFG with the DOS screen put back; what the prompt would have
// led to is not done, and only what came before it was written.
TEST_F(OperationsTest, CtrlCAtAnyPromptEndsWithTheScreenBackAndWritesNothingMore) {
  struct Case {
    const char* name;
    std::string config;  // GORVIK.CFG
    bool installed;
    std::string keys;
    std::vector<std::string> written;  // files the steps before the prompt wrote
  };
  // The fixture maps drive C only, so a GORVIK.CFG naming D: gives a directory that cannot be
  // found and brings up the directory field, also at uninstall.
  const std::string cfg = "C:\\VORN\\\r\n", nowhere = "D:\\VORN\\\r\n";
  // The key string that moves the marker starts with a zero byte, hence the explicit length of 3;
  // built from the literal alone it would be empty.
  const std::vector<Case> cases = {
      {"the menu", cfg, false, "\x03", {}},
      {"the menu, after moving the marker", cfg, false, std::string("\0\x50\x03", 3), {}},
      {"the directory field", cfg, false, "I\x03", {}},
      {"the directory field, typing", cfg, false, "IC:\\VO\x03", {}},
      {"the directory field when the path cannot be resolved", nowhere, false, "I\r\x1B\x03", {}},
      {"the uninstall's directory field", nowhere, true, "U\x03", {}},
      {"the pause after a refusal", cfg, true, "I\r\x03", {}},
      {"the announcement question", cfg, false, "I\r\x03", {"3RDPARTY.DAT", "wall.dat"}},
      {"the auto deletion question", cfg, true, "Ux\x03", {"3RDPARTY.DAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All files are laid again for each case, since some cases change the list and the wall.
    // GORVIK.DAT is there to show that files outside the prompt's work stay as they were.
    WriteFile(home / "GORVIK.CFG", c.config);
    WriteFile(home / "GORVIK.EXE", "MZ");
    WriteFile(vorn / "3RDPARTY.DAT", c.installed ? std::string(kOtherEntries) + Entry() : kOtherEntries);
    WriteFile(vorn / "LOGNOW.TXT", "news\r\n");
    WriteFile(vorn / "bar.txt", Bar(3));
    WriteFile(vorn / "wall.dat", "wall\r\n");
    WriteFile(vorn / "GORVIK.DAT", "ledger");
    // Maps each path to its contents, so comparing the two maps catches files added, removed or
    // changed.
    std::map<fs::path, std::string> before;
    for (const fs::path& dir : {home, vorn})
      for (const auto& entry : fs::directory_iterator(dir)) before[entry.path()] = ReadFile(entry.path());

    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(RunGwcfg(c.keys), 130) << ScreenText();
    EXPECT_EQ(Row(1), "loading..") << ScreenText();
    EXPECT_EQ(Row(2), "GWCFG interrupted.");
    for (int row = 3; row <= 25; ++row) EXPECT_EQ(Row(row), "") << row;
    EXPECT_EQ(platform::Screen().cursorShape, platform::CursorShape::Underline);
    std::map<fs::path, std::string> after;
    for (const fs::path& dir : {home, vorn})
      for (const auto& entry : fs::directory_iterator(dir)) after[entry.path()] = ReadFile(entry.path());
    // Files that were due to change must differ, and are then dropped from both maps so that the
    // last comparison covers all the rest.
    for (const std::string& name : c.written) {
      EXPECT_NE(after[vorn / name], before[vorn / name]) << name;
      after.erase(vorn / name);
      before.erase(vorn / name);
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(OperationsTest, AFileFailureIsTheFatalStopWithTheDosErrorAsExitCode) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int expected;
  };
  // Codes 5 and 3 are DOS's "access denied" and "path not found"; the same number must appear on
  // the screen and as the exit code.
  const std::vector<Case> cases = {
      {"GORVIK.CFG cannot be written over a directory",
       [this] { fs::create_directories(home / "GORVIK.CFG"); }, 5},
      {"GWCFG's own directory is gone", [this] { fs::remove_all(home); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Undoes the case before: the directory standing at GORVIK.CFG goes, and home is made again
    // and entered, because a removed directory is no longer usable as the current one even after
    // its name is back.
    fs::remove_all(home / "GORVIK.CFG", ignored);
    fs::create_directories(home);
    fs::current_path(home);
    WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
    c.arrange();
    EXPECT_EQ(RunGwcfg(kInstallNoAnnouncement), c.expected);
    EXPECT_TRUE(ShowsText("DOS error " + std::to_string(c.expected))) << ScreenText();
    // A fatal stop leaves its message on the screen instead of restoring what was there, unlike
    // Ctrl-C.
    EXPECT_NE(Row(1), "loading..");
    // A failure over GORVIK.CFG must not leave an entry in the list, so a later attempt is not
    // refused as already installed.
    EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), kOtherEntries);
  }
}

}  // namespace
}  // namespace installertest

// GWCFG's screens whole: every row and the colour of every written cell, the colours taken from
// a small model of the local colour codes rather than from the writer under test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "tests/installer/installer_fixture.h"

namespace installertest {
namespace {

namespace fs = std::filesystem;

struct ModelRow {
  std::string text;
  std::vector<uint8_t> attrs;
};

// The local writer's codes: 1-9, 0 ! @ # $ % and b for foregrounds, r and a digit for the
// background (8 counting as 0); the colours carry on from line to line.
std::vector<ModelRow> Model(const std::vector<std::string>& lines, int& fg, int& bg) {
  const std::string codes = "1234567890!@#$%";
  std::vector<ModelRow> rows;
  for (const std::string& line : lines) {
    ModelRow row;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '`') {
        row.text += line[i];
        row.attrs.push_back(static_cast<uint8_t>((fg & 15) | bg << 4 | (fg >= 16 ? 0x80 : 0)));
        continue;
      }
      if (++i >= line.size()) break;
      if (size_t at = codes.find(line[i]); at != std::string::npos) {
        fg = static_cast<int>(at) + 1;
      } else if (line[i] == 'b') {
        fg = 20;
      } else if (line[i] == 'r' && i + 1 < line.size()) {
        ++i;
        if (line[i] >= '0' && line[i] <= '8') bg = line[i] == '8' ? 0 : line[i] - '0';
      }
    }
    rows.push_back(row);
  }
  return rows;
}

class ScreensTest : public InstallerTest {
 protected:
  // Rows from firstRow on as the model gives them: whole rows, each written cell's colour.
  void ExpectRows(int firstRow, const std::vector<ModelRow>& rows) {
    auto& s = platform::Screen();
    for (size_t i = 0; i < rows.size(); ++i) {
      const int row = firstRow + static_cast<int>(i);
      SCOPED_TRACE(testing::Message() << "row " << row);
      EXPECT_EQ(Row(row), rows[i].text.substr(0, rows[i].text.find_last_not_of(' ') + 1));
      for (size_t column = 0; column < rows[i].attrs.size(); ++column) {
        EXPECT_EQ(s.AttrAt(static_cast<int>(column) + 1, row), rows[i].attrs[column])
            << "column " << column + 1;
      }
    }
  }
};

TEST_F(ScreensTest, MenuEveryRowInItsColours) {
  EXPECT_EQ(RunGwcfg(""), FakeKeyboard::kOutOfKeys);
  auto& s = platform::Screen();
  // The title: its fixed start, the credit's brackets in blue and its words light blue.
  const std::string title = " GeRViKS wOrLd  v0.2\xE1  [";
  EXPECT_EQ(Row(1).substr(0, title.size()), title);
  for (int column = 1; column <= 16; ++column) EXPECT_EQ(s.AttrAt(column, 1), 0x08) << column;
  for (int column = 17; column <= 23; ++column) EXPECT_EQ(s.AttrAt(column, 1), 0x0F) << column;
  EXPECT_EQ(s.AttrAt(24, 1), 0x01);
  EXPECT_EQ(s.AttrAt(25, 1), 0x09);
  EXPECT_EQ(Row(2).substr(0, 2), " [");
  EXPECT_EQ(s.AttrAt(2, 2), 0x01);
  EXPECT_EQ(s.AttrAt(3, 2), 0x09);
  std::string separator = "`8";
  for (int i = 0; i < 32; ++i) separator += "-=";
  separator += "-";
  int fg = 1, bg = 0;  // as the credits line leaves them
  std::vector<ModelRow> rows = Model({separator, "", " `3[ ] `%(`9I`%)nstall Gorviks World to 3RDPARTY.DAT",
                                      " `3[ ] `%(`9U`%)ninstall Gorviks World ", " `3[ ] `%(`9Q`%)uit To Dos",
                                      "", "  `2Your Current Directory be `%" + home.string() + "/`0."},
                                     fg, bg);
  EXPECT_EQ(rows[0].text.size(), 65u);
  // The marker between the brackets of the first line.
  rows[2].text[2] = '\xEC';
  rows[2].attrs[2] = s.AttrAt(3, 5);
  ExpectRows(3, rows);
  EXPECT_EQ(s.AttrAt(3, 5) & 0x70, 0x00);
  for (int row = 10; row <= 25; ++row) EXPECT_EQ(Row(row), "") << row;
}

// The search for VORN.EXE: a directory without it, then the field offered again.
TEST_F(ScreensTest, LocatingVornShowsBadThenAsksAgain) {
  EXPECT_EQ(RunGwcfg("IC:\\NOWHERE\\\r"), FakeKeyboard::kOutOfKeys);
  int fg = 10, bg = 0;  // as the menu's last line leaves them
  const std::string field = "C:\\NOWHERE\\";
  std::vector<ModelRow> rows =
      Model({"", "  `8Please tell me where your VORN.EXE is.", "  Directory :"}, fg, bg);
  // The typed directory as the field leaves it: white on black, blanks behind.
  rows[2].text += field;
  rows[2].attrs.insert(rows[2].attrs.end(), field.size(), 0x0F);
  fg = 15;
  const std::vector<ModelRow> after =
      Model({"  `9That path is....`bBAD`2!", "", "  `%DoH! VORN.EXE isn't in there.  Try again!", "",
             "  `8Please tell me where your VORN.EXE is.", "  Directory :"},
            fg, bg);
  rows.insert(rows.end(), after.begin(), after.end());
  // The field offered again: the directory typed last, white on magenta, one cell wider than
  // its 60 characters.
  rows.back().text += field + std::string(61 - field.size(), ' ');
  rows.back().attrs.insert(rows.back().attrs.end(), 61, 0x5F);
  ExpectRows(10, rows);
}

// The search for the list at uninstall: found at once, or asked for and refused.
TEST_F(ScreensTest, LocatingTheListForUninstall) {
  EXPECT_EQ(RunGwcfg("UC:\\NOWHERE\\\r"), FakeKeyboard::kOutOfKeys);
  int fg = 10, bg = 0;
  const std::string field = "C:\\NOWHERE\\";
  std::vector<ModelRow> rows =
      Model({"", "  `9Attempting to locate your 3RDPARTY.DAT file...", "",
             "  `8Could you like tell me the directory 3RDPARTY.DAT is in?", "  Directory :"},
            fg, bg);
  rows.back().text += field;
  rows.back().attrs.insert(rows.back().attrs.end(), field.size(), 0x0F);
  fg = 15;
  const std::vector<ModelRow> after = Model(
      {"  `9That path is....`bBAD`2!", "", "  `%DoH! 3RDPARTY.DAT isn't in there.  Try again."}, fg, bg);
  rows.insert(rows.end(), after.begin(), after.end());
  ExpectRows(10, rows);

  WriteFile(vorn / "3RDPARTY.DAT", "");
  EXPECT_EQ(RunGwcfg("U"), FakeKeyboard::kOutOfKeys);
  fg = 10;
  ExpectRows(10, Model({"", "  `9Attempting to locate your 3RDPARTY.DAT file..."}, fg, bg));
}

// An install up to the announcement question: every report line whole and in its colours
// (the last line scrolls the screen up by one).
TEST_F(ScreensTest, InstallReportsEachStep) {
  WriteFile(vorn / "3RDPARTY.DAT", "C:\\FISH\\FISH.EXE *\r\n`2Fishing Hole\r\n");
  EXPECT_EQ(RunGwcfg("I\r"), FakeKeyboard::kOutOfKeys);
  int fg = 10, bg = 0;
  std::vector<ModelRow> rows =
      Model({"", "  `8Please tell me where your VORN.EXE is.", "  Directory :"}, fg, bg);
  rows.back().text += "C:\\VORN\\";
  rows.back().attrs.insert(rows.back().attrs.end(), 8, 0x0F);
  fg = 15;
  const std::vector<ModelRow> after = Model(
      {"  `9That path is....`%VERIFIED`2!", "", "  `%Molesting the 3RDPARTY.DAT file...", "",
       "  `2(`01`2) `2Fishing Hole", "", "  `%Everything looks good!",
       "  `8Opening C:\\VORN\\3RDPARTY.DAT...", "", "  `0Adding Line 1: `%" + home.string() + "/GORVIK.EXE *",
       "  `0Adding Line 2: `%`1G`9o`7rvi`9k`1s `8World", "",
       "  `5Would you like Gorviks World announced in the Daily Happenings?", "  `8Choice `1[`9Y`1] `4: `%"},
      fg, bg);
  rows.insert(rows.end(), after.begin(), after.end());
  ExpectRows(9, rows);

  // Answered: the screen cleared for the last word.
  WriteFile(vorn / "3RDPARTY.DAT", "");
  EXPECT_EQ(RunGwcfg("I\rn"), FakeKeyboard::kOutOfKeys);
  fg = 15;
  ExpectRows(1, Model({"", "", "  `9Successfully installed Gorviks World.`2", ""}, fg, bg));
}

// An uninstall's report up to its pause, then the auto deletion's question, whole.
TEST_F(ScreensTest, UninstallReportsAndOffersTheDeletion) {
  const std::string list = "X.EXE *\r\n`2X Game\r\nC:\\G\\GORVIK.EXE *\r\n`1G`9o`7rvi`9k`1s `8World\r\n";
  WriteFile(vorn / "3RDPARTY.DAT", list);
  EXPECT_EQ(RunGwcfg("U"), FakeKeyboard::kOutOfKeys);
  int fg = 10, bg = 0;
  ExpectRows(10, Model({"", "  `9Attempting to locate your 3RDPARTY.DAT file...", "",
                        "  `%Molesting your 3RDPARTY.DAT file...", "", "  `2(`01`2) X.EXE *",
                        "  `2(`02`2) `2X Game", "  `2(`03`2) C:\\G\\GORVIK.EXE *",
                        "  `4** `%RADD!  I found it... `4**", "  `2(`04`2) `1G`9o`7rvi`9k`1s `8World", "",
                        " `4Gorviks Worls is successfully un-installed.  ", "",
                        "  `8Why do you treat me so bad?  You are no fun at all", ""},
                       fg, bg));

  WriteFile(vorn / "3RDPARTY.DAT", list);
  EXPECT_EQ(RunGwcfg("Ux"), FakeKeyboard::kOutOfKeys);
  fg = 5;  // the pause's prompt leaves magenta
  ExpectRows(1, Model({"", ""}, fg, bg));
  ExpectRows(
      3, Model({"  `8Would you also like to use the `4Auto Deletion`8 option?  It will",
                "  carefully delete all files associated with Gorviks World. Got this from",
                "  Kades program", "", "  `8(If you have your Gorviks World files in your VORN dir, only say",
                "   yes if you don't mind losing your 3rdparty.txt file)", "",
                " `5Press \"`#*`5\" to delete.  Any other key to abort this option: "},
               fg, bg));
}

}  // namespace
}  // namespace installertest

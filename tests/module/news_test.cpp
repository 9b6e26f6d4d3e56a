/*
 * Checks what the module's news posts leave in LOGNOW.TXT, byte for byte, with colour codes kept
 * as written. Each test sets up the news file or leaves it out, posts through the module, then
 * compares the whole file. The fixture supplies the directory, the player's name and the caller's
 * line, whose sent bytes show whether a post also spoke to the caller. The last test goes through
 * the interactive prompt, so it feeds keys first and checks the screen as well.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "door/door_state.h"
#include "module/module.h"
#include "tests/door/door_fixture.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;

constexpr const char* kSeparator = "                                `2-`0=`2-`0=`2-`0=`2-\r\n";
// Unlike the other separator, this one ends in a colour code with no text after it, which the byte
// comparison covers too.
constexpr const char* kAnnouncementSeparator = "                                `5-`%=`5-`%=`5-`%=`5-`2\r\n";

class NewsTest : public testsupport::DoorDirectoryTest {
 protected:
  void SetUp() override {
    DoorDirectoryTest::SetUp();
    module::ResetModule();
    module::Player.SetName("Brisko");
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 0;
  }
};

TEST_F(NewsTest, EachEntryIsWrittenAsItsLinesAndSeparator) {
  struct Case {
    const char* name;
    // Called only once the news file is in place, because a post does not create it.
    std::function<void()> post;
    std::string lines;
  };
  // Leading blanks and the place of the colour codes differ from entry to entry, so each expected
  // text is spelled out whole. Numbers are grouped by thousands: 12345 becomes 12,345.
  const Case cases[] = {
      {"gold with thousands", [] { module::NewsGold(12345); },
       "  `2Brisko got `#12,345 `2Gold in `%Gorviks World\r\n" + std::string(kSeparator)},
      {"beaten up", [] { module::NewsBeatenUp(); },
       "  `0Brisko `2got beat up in `%Gorviks World\r\n" + std::string(kSeparator)},
      {"illness with one blank in front", [] { module::NewsIllness(); },
       " `0Brisko `2got sick from wine in `%Gorviks World\r\n" + std::string(kSeparator)},
      {"gems", [] { module::NewsGems(); },
       "  `0Brisko `2lost two gems while barfing in `%Gorviks World\r\n" + std::string(kSeparator)},
      {"experience", [] { module::NewsExperience(28800); },
       "  `2Brisko got `#28,800`2 of Experience in `%Gorviks World\r\n" + std::string(kSeparator)},
      {"announcement keeps its colour codes", [] { module::NewsAnnouncement("Hi `4all"); },
       "  `%Brisko `2has said the following from `#Gorviks World`1:\r\n  `0Hi `4all\r\n" +
           std::string(kAnnouncementSeparator)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old line shows that a post appends; rewriting the file for each case keeps the entries
    // apart.
    Put("LOGNOW.TXT", "old\r\n");
    c.post();
    EXPECT_EQ(FileText("LOGNOW.TXT"), "old\r\n" + c.lines);
  }
  // Checked once after all the cases: none of these posts sends the caller anything.
  EXPECT_EQ(line->sent, "");
}

TEST_F(NewsTest, AMissingNewsFileIsNotCreatedAndNothingShows) {
  module::NewsGold(5);
  module::NewsAnnouncement("x");
  EXPECT_FALSE(fs::exists("LOGNOW.TXT"));
  EXPECT_EQ(line->sent, "");
}

TEST_F(NewsTest, TheEntryStartsOnALineOfItsOwn) {
  struct Case {
    const char* name;
    // What must still stand in front of the new entry, including a line end that the post had to
    // add.
    std::string before, kept;
  };
  // The byte 1A marks the end of the text. Found in the last 128 bytes, it is cut off with what
  // follows, so "rest" goes. In the third case it is at offset 1 of 202 bytes, outside that range,
  // so it stays and the open last line gets its line end.
  const Case cases[] = {
      {"mark at the end", "old news\r\n\x1A", "old news\r\n"},
      {"mark inside the last 128 bytes",
       "old\r\n\x1A"
       "rest",
       "old\r\n"},
      {"mark further back stays", "a\x1A" + std::string(200, 'b'), "a\x1A" + std::string(200, 'b') + "\r\n"},
      // A last line left without its line end keeps the entry off it.
      {"last line open", "old news", "old news\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("LOGNOW.TXT", c.before);
    module::NewsBeatenUp();
    EXPECT_EQ(FileText("LOGNOW.TXT"),
              c.kept + "  `0Brisko `2got beat up in `%Gorviks World\r\n" + kSeparator);
  }
}

TEST_F(NewsTest, TheNewsFileIsFoundUnderTheHostDirectory) {
  fs::create_directory("vorn");
  Put("vorn/lognow.txt", "");
  DoorState.HostDir = dir_ + "/vorn/";
  // From the root a name relative to the working directory would miss the file, so only HostDir
  // can lead to it. The file's name is in lower case here, so the search must also cope with that.
  fs::current_path("/");
  module::NewsGems();
  fs::current_path(dir_);
  EXPECT_EQ(FileText("vorn/lognow.txt"),
            "  `0Brisko `2lost two gems while barfing in `%Gorviks World\r\n" + std::string(kSeparator));
}

TEST_F(NewsTest, ControlCharactersOfNamesAndTextsNeverReachTheFile) {
  Put("LOGNOW.TXT", "");
  // A line end in a name could start a forged line, and a 1A could hide later entries.
  module::Player.SetName("Bri\r\nsko\x1A");
  // Only the control bytes go: the escape is dropped but its "[2J" stays as plain text, and the
  // colour code before "end" survives.
  module::NewsAnnouncement("one\r\ntwo \x1B[2J\x07\x7F`%end");
  EXPECT_EQ(FileText("LOGNOW.TXT"),
            "  `%Brisko `2has said the following from `#Gorviks World`1:\r\n  `0onetwo [2J`%end\r\n" +
                std::string(kAnnouncementSeparator));
}

TEST_F(NewsTest, PostAnnouncementAsksConfirmsAndPosts) {
  struct Case {
    const char* name;
    bool newsFile;
    std::string keys;
    // Compared only when newsFile is set.
    std::string file;
  };
  // Typed text is filled up to the field's 50 characters: "`2Hey" counts as 5, its code included,
  // so 45 blanks follow. Enter alone leaves one blank instead.
  const Case cases[] = {
      {"enter at once posts the single blank", true, "\r",
       "  `%Brisko `2has said the following from `#Gorviks World`1:\r\n  `0 \r\n" +
           std::string(kAnnouncementSeparator)},
      {"typed text with its codes", true, "`2Hey\r",
       "  `%Brisko `2has said the following from `#Gorviks World`1:\r\n  `0`2Hey" + std::string(45, ' ') +
           "\r\n" + kAnnouncementSeparator},
      {"confirmed without a news file", false, "x\r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("LOGNOW.TXT");
    if (c.newsFile) Put("LOGNOW.TXT", "");
    // A fresh screen for each case, since the row numbers below count from an empty one.
    platform::ThePc().screen = platform::TextScreen();
    line->sent.clear();
    line->Feed(c.keys);
    module::PostAnnouncement();
    EXPECT_EQ(c.newsFile, fs::exists("LOGNOW.TXT"));
    if (c.newsFile) {
      EXPECT_EQ(FileText("LOGNOW.TXT"), c.file);
    }
    // In the position check below, the 5 is the length of the blank and two line ends, so the
    // colours must follow them directly. If both texts were missing, the sum would wrap round to 4
    // and the check would still fail.
    auto& s = platform::Screen();
    EXPECT_EQ(s.RowText(2).substr(0, 37), "What would you like to tell all in Vo");
    // The field of 50 starts at the cursor, on magenta while typing.
    EXPECT_EQ(line->sent.find("\x1B[45m\x1B[1;37m"), line->sent.find(" \r\n\r\n") + 5);
    EXPECT_EQ(s.RowText(5).substr(0, 19), "Anouncment posted! ");
    EXPECT_EQ(s.CursorRow(), 7);
  }
}

}  // namespace

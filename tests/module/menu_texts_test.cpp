// The story's menus and fixed screens whole: every row of the node's screen with the colour of
// every cell, and the caller's bytes in plain text mode, from the first byte to the prompt.
// The colours come from a small model of the colour codes (the code table), not from the
// writer under test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "module/module.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "tests/module/module_fixture.h"
#include "tests/support/caller_text.h"

namespace {

using testsupport::kClear;

using door::DoorState;

const std::string kSep = "`8-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

// A row as the colour codes give it: the characters shown and each one's attribute.
struct ModelRow {
  std::string text;
  std::vector<uint8_t> attrs;
};

int CodeColour(char code) {
  const std::string codes = "123456789";
  if (codes.find(code) != std::string::npos) return code - '0';
  switch (code) {
    case '0': return 10;
    case '!': return 11;
    case '@': return 12;
    case '#': return 13;
    case '$': return 14;
    case '%': return 15;
    case '^': return 16;
    case 'b': return 20;
    case 'y': return 30;
    default: return -1;
  }
}

// The rows of coded lines, one row each, the colours carried from line to line. A leading
// clear code is the caller's business (the rows start below it).
std::vector<ModelRow> Model(const std::vector<std::string>& lines, int& fg, int& bg) {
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
      if (int colour = CodeColour(line[i]); colour >= 0) {
        fg = colour;
      } else if (line[i] == 'r' && i + 1 < line.size()) {
        ++i;
        if (line[i] >= '0' && line[i] <= '7') bg = line[i] - '0';
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// The text of coded lines as a plain text caller gets it, each line ended but the last.
std::string Plain(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '`') {
        out += line[i];
        continue;
      }
      if (++i >= line.size()) break;
      if (line[i] == 'c') out += kClear;
      if (line[i] == 'r') ++i;
    }
    if (n + 1 < lines.size()) out += "\r\n";
  }
  return out;
}

struct ScreenCase {
  const char* name;
  std::function<void()> run;
  std::string keysBefore;          // answered at the waits before the one looked at
  std::vector<std::string> lines;  // the screen's coded lines, the last one its prompt
  int firstRow;                    // where the first line's text shows
};

class MenuTextTest : public moduletest::VornDirTest {
 protected:
  void SetUp() override {
    VornDirTest::SetUp();
    module::Player = module::PlayerRecord();
    module::Player.SetName("Brisko");
    moduletest::WriteFile("wall.dat", "  `0Sysop `%-\"`5Welcome!\"\r\n");
    moduletest::WriteFile("LOGNOW.TXT", "");
  }

  // Player 0 of a zeroed PLAYER.DAT, in plain text, answering every pause with Enter; a run
  // that waits more than ten times ends with code 98.
  void PlainCallerAnsweringPauses() {
    moduletest::WriteFile("PLAYER.DAT", std::string(module::PlayerRecord::kSize, '\0'));
    DoorState.PlayerNumber = 0;
    DoorState.GraphicsMode = 1;
    line->onEmpty = [waits = 0](testsupport::MemoryLine& l) mutable {
      if (++waits > 10) throw platform::ProgramEnd{98};
      l.Feed("\r");
    };
  }

  // Runs the screen until the wait after keysBefore, and checks it there.
  void Check(const ScreenCase& c) {
    SCOPED_TRACE(c.name);
    for (uint8_t mode : {0, 1, 2, 3, 5}) {
      SCOPED_TRACE(int(mode));
      platform::ThePc().screen = platform::TextScreen();
      platform::ResetProgramEnd();
      DoorState.GraphicsMode = mode;
      DoorState.CurrentForeground = 7;
      DoorState.CurrentBackground = 0;
      platform::Screen().attribute = 0x07;
      line->sent.clear();
      size_t fed = 0;
      std::string sentBefore;
      size_t lastSize = 0;
      int quietPolls = 0;
      // A wait for a key is a run of polls with no output in between (a file display looks
      // for a key once per line, and writes in between).
      line->onEmpty = [&](testsupport::MemoryLine& l) {
        if (l.sent.size() != lastSize) {
          lastSize = l.sent.size();
          quietPolls = 0;
          return;
        }
        if (++quietPolls < 20) return;
        quietPolls = 0;
        if (fed < c.keysBefore.size()) {
          l.Feed(std::string(1, c.keysBefore[fed++]));
          sentBefore = l.sent;
          return;
        }
        throw platform::ProgramEnd{98};
      };
      EXPECT_EQ(platform::RunProgram(c.run), 98);
      const std::string screen = line->sent.substr(sentBefore.size());
      if (mode < 2) {
        EXPECT_EQ(screen, Plain(c.lines));
        continue;
      }
      int fg = 7, bg = 0;
      const std::vector<ModelRow> rows = Model(c.lines, fg, bg);
      auto& s = platform::Screen();
      for (size_t i = 0; i < rows.size(); ++i) {
        const int row = c.firstRow + static_cast<int>(i);
        SCOPED_TRACE(testing::Message() << "row " << row);
        EXPECT_EQ(s.RowText(row), rows[i].text + std::string(80 - rows[i].text.size(), ' '));
        for (size_t column = 0; column < rows[i].attrs.size(); ++column) {
          EXPECT_EQ(s.AttrAt(static_cast<int>(column) + 1, row), rows[i].attrs[column])
              << "column " << column + 1;
        }
      }
      EXPECT_EQ(DoorState.CurrentForeground, fg);
    }
  }
};

TEST_F(MenuTextTest, MenusAndFixedScreensWholeInTheirColours) {
  const std::string dash = "`8\xC4`3\xC4`!\xC4.`8";
  const ScreenCase cases[] = {
      {"house",
       module::HouseMenu,
       "",
       {"`c`r0`0 `%Inside of the House", kSep, "",
        "`7  As you enter his house, you look around to see nuthin but",
        "  filth all around you. Seems this family don't know how to clean.",
        "  You notice a computer with a BBS on it. Hmmmmm. You look it over",
        "  and see not that many calls. Must not be good, and it looks like",
        "  he ripped ideas from other bbs. <g>", "",
        " " + dash + "T`3.`8urn the computer off. No will miss it.",
        " " + dash + "G`3.`8o in the kitchen and get some food.", " " + dash + "L`3.`8og on the bbs.", "",
        "  `2You decide to... `3[`0T`3] `4:`%"},
       3},
      {"kitchen",
       module::KitchenMenu,
       "",
       {"`c`r0`0 `%In the kitchen", kSep, "",
        "  `7You enter the kitchen, a funky smell hits you as you enter.",
        "  You can hardly stand the smell. You see an old hot dog with",
        "  a sworm of flys around it. There is realy not that much to do", "  in this sad dump.", "",
        " " + dash + "M`3.`8ake an anouncement.", " " + dash + "H`3.`8ead back to Vorn.",
        " " + dash + "D`3.`8rink some of Gorvek's home made wine.", "",
        "  `2You decide to... `3[`0H`3] `4:`%"},
       3},
      {"the road home",
       module::KitchenMenu,
       "h",
       {"", "`c`r0`0 `%The Road back Home", kSep, "",
        "  `7You have had enough of this lame place and find you way back on",
        " to the road of glory, and real people. You come to the conclusion",
        " that Gorvik is just a waist of your time, and that he is beter off",
        " just barking back and forth with Boffo. You know that he will still",
        " try to prove to the world that he is `#eLiTe`7. Well like he says to all",
        " of the world... \"`!Gotta be eLiTe like Gorvik!`7\"", "`1\xFA`9ENTER`1\xFA"},
       2},
      {"the wine",
       module::KitchenMenu,
       "d",
       {"", "`c`r0`0 `%Gorviks Famous home made wine", kSep, "",
        "  `7You have heard all over town about Gorviks famous home ",
        "  made wine, made in his moms ept test tubes. You pour your ", "  self glass and drink to taste it.",
        "`1\xFA`9ENTER`1\xFA"},
       2},
      {"computer",
       module::ComputerMenu,
       "",
       {"`c`r0`0 `%On the Computer", kSep, "",
        "  `7As you login to Gorviks puter you notice how poorly modded it",
        "  is, and should be shot. On the screen you are prompted with the", "  following:", "",
        "    `9Write a message on the wall. ", "", " " + dash + "L`3.`8ogg Off.",
        " " + dash + "R`3.`8ead the Wall.", " " + dash + "W`3.`8rite sumthin.", "",
        "  `2You decide to... `3[`0L`3] `4:`%"},
       3},
      {"the wall",
       module::ComputerMenu,
       "r",
       {"", "", "`c`r0`0 `%The Wall", kSep, "", "  `0Sysop `%-\"`5Welcome!\"", "", "`1\xFA`9ENTER`1\xFA"},
       1},
  };
  for (const ScreenCase& c : cases) Check(c);
}

// The announcement's question, the editor's field and the confirmation, whole.
TEST_F(MenuTextTest, AnnouncementAsksAndConfirmsInThoseWords) {
  DoorState.GraphicsMode = 1;
  line->onEmpty = [](testsupport::MemoryLine& l) { l.Feed("Hi\r"); };
  module::PostAnnouncement();
  const std::string question = "\r\nWhat would you like to tell all in Vorn? \r\n\r\n";
  EXPECT_EQ(line->sent.substr(0, question.size()), question);
  const std::string confirm = "\r\nAnouncment posted! \r\n\r\n";
  ASSERT_GE(line->sent.size(), confirm.size());
  EXPECT_EQ(line->sent.substr(line->sent.size() - confirm.size()), confirm);
}

// The wine's gold, byte for byte in plain text: the pauses, the slow words and the two blanks
// that end the line.
TEST_F(MenuTextTest, WineGoldWholeInPlainText) {
  PlainCallerAnsweringPauses();
  module::ForceNextDraws({1});  // the second outcome; a level-0 pouch holds 1
  EXPECT_EQ(platform::RunProgram(module::DrinkWine), 0);
  const std::string prompt = std::string("\xFA") + "ENTER\xFA\r\n";
  EXPECT_EQ(line->sent, Plain({"`c`r0`0 `%Gorviks Famous home made wine", kSep, "",
                               "  `7You have heard all over town about Gorviks famous home ",
                               "  made wine, made in his moms ept test tubes. You pour your ",
                               "  self glass and drink to taste it.", ""}) +
                            prompt + "  Oh my gawd you feel ....WEALTHY!! WOW! 1 IN GOLD!  \r\n\r\n" +
                            prompt);
}

// The switch's pouch, byte for byte in plain text, the prompt on the pouch's own line.
TEST_F(MenuTextTest, SwitchPouchWholeInPlainText) {
  PlainCallerAnsweringPauses();
  module::ForceNextDraws({2});  // the third outcome; a level-0 pouch holds 1
  EXPECT_EQ(platform::RunProgram(module::ComputerSwitch), 0);
  EXPECT_EQ(line->sent,
            "\r\n"
            " You look around, no one is there. No one knows thet you are there.\r\n"
            " Then you see the power button. You slowly move to turn it off.\r\n"
            " Your hand moves to the switch and .... CLICK\r\n"
            "\r\n"
            "You get A POUCH WITH 1 GOLD IN IT!  \xFA"
            "ENTER\xFA\r\n");
}

}  // namespace

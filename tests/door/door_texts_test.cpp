// The door layer's fixed screens cell by cell and the chat's byte stream: the BBS information
// screen, the local <MORE> prompt, the <More> prompt in each mode and the chat's line breaks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "door/console.h"
#include "door/door_state.h"
#include "door/guards.h"
#include "door/handoff.h"
#include "door/startup.h"
#include "door/sysop.h"
#include "platform/program/program_end.h"
#include "tests/door/door_fixture.h"
#include "tests/support/caller_text.h"

namespace {

using testsupport::Paint;
using testsupport::Row;
using testsupport::Sgr;

using door::DoorState;

struct Shown {
  std::vector<std::string> rows;
  std::vector<std::vector<uint8_t>> attrs;
  int cursorColumn = 0, cursorRow = 0;
};

Shown TakeScreen() {
  Shown shown;
  auto& s = platform::Screen();
  for (int row = 1; row <= 25; ++row) {
    shown.rows.push_back(s.RowText(row));
    std::vector<uint8_t> attrs;
    for (int column = 1; column <= 80; ++column) attrs.push_back(s.AttrAt(column, row));
    shown.attrs.push_back(attrs);
  }
  shown.cursorColumn = s.CursorColumn();
  shown.cursorRow = s.CursorRow();
  return shown;
}

void ExpectRow(const Shown& shown, int row, const std::string& text, const std::vector<uint8_t>& attrs) {
  SCOPED_TRACE(testing::Message() << "row " << row);
  EXPECT_EQ(shown.rows[static_cast<size_t>(row - 1)], Row(text));
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(shown.attrs[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)],
              attrs[static_cast<size_t>(column - 1)])
        << "column " << column;
  }
}

class DoorTextTest : public testsupport::DoorConsoleTest {};

// Every row of the information screen and every cell's colour, as it stands at its prompt.
TEST_F(DoorTextTest, BbsInformationScreenEveryRowAndColour) {
  auto& s = DoorState;
  s.BaudRate = 38400;
  s.LocalMode = false;
  s.GraphicsMode = 3;
  s.TimeLeft = 27;
  s.ComPort = 2;
  s.UserFirstName = "ANNA";
  s.UserLastName = "LEE";
  s.NodeNumber = 4;
  s.LockedBaud = 0;
  s.BbsType = 3;
  s.DropPath = "C:\\DROP\\";
  platform::Screen().attribute = 0x17;
  platform::Screen().Write("underneath");
  Shown shown;
  keyboard.onEmpty = [&shown](testsupport::FakeKeyboard& k) {
    if (!shown.rows.empty()) return;
    shown = TakeScreen();
    k.Type(" ");
  };
  door::ShowBbsInfo();
  ASSERT_EQ(shown.rows.size(), 25u);
  const uint8_t cleared = 0x17, green = 0x1A, label = 0x12, white = 0x1F;
  // A value row: the blanks before the label in light green (the colour the line before left),
  // the label green, the colon white, the value light green.
  const auto valueRow = [&](int row, int blanks, const std::string& name, const std::string& value) {
    ExpectRow(shown, row, std::string(static_cast<size_t>(blanks), ' ') + name + ": " + value,
              Paint({{blanks, green},
                     {static_cast<int>(name.size()), label},
                     {2, white},
                     {static_cast<int>(value.size()), green}},
                    cleared));
  };
  ExpectRow(shown, 1, "", Paint({}, cleared));
  ExpectRow(shown, 2, "\xDA" + std::string(29, '\xC4') + "\xBF", Paint({{31, green}}, cleared));
  ExpectRow(shown, 3, "\xB3 VORN V3.50  BBS Information \xB3",
            Paint({{2, green}, {27, white}, {2, green}}, cleared));
  ExpectRow(shown, 4, "\xC0" + std::string(29, '\xC4') + "\xD9", Paint({{31, green}}, cleared));
  ExpectRow(shown, 5, "", Paint({}, cleared));
  valueRow(6, 5, "Baud rate", "38400");
  valueRow(7, 9, "Local", "FALSE");
  valueRow(8, 6, "Graphics", "3");
  valueRow(9, 5, "Time left", "27");
  valueRow(10, 6, "Com Port", "2");
  valueRow(11, 10, "User", "ANNA LEE");
  valueRow(12, 2, "Access level", "0");
  valueRow(13, 3, "Node number", "4");
  valueRow(14, 3, "Locked Baud", "Not Locked");
  ExpectRow(shown, 15, "", Paint({}, cleared));
  valueRow(16, 2, "Software    ", "QBBS");
  valueRow(17, 2, "Drop file   ", "DORINFO4.DEF");
  // The drop path's colon comes without its blank, which is written light green.
  ExpectRow(shown, 18, "  Drop Path   : C:\\DROP\\",
            Paint({{2, green}, {12, label}, {1, white}, {9, green}}, cleared));
  ExpectRow(shown, 19, "", Paint({}, cleared));
  // The local prompt in green on the background in force, the cursor behind it.
  ExpectRow(shown, 20, "<MORE>", Paint({{6, 0x12}}, cleared));
  EXPECT_EQ(shown.cursorColumn, 7);
  EXPECT_EQ(shown.cursorRow, 20);
  for (int row = 21; row <= 24; ++row) ExpectRow(shown, row, "", Paint({}, cleared));
  EXPECT_EQ(line->sent, "");
  EXPECT_EQ(platform::Screen().RowText(1), Row("underneath"));
}

TEST_F(DoorTextTest, LocalMorePromptIsGreenErasesItselfAndLeavesTheCallersKeys) {
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "COLOR" : "MONO");
    platform::ThePc().screen = platform::TextScreen();
    DoorState.LocalColor = colour;
    DoorState.LocalForeground = 14;
    DoorState.StatusLineOn = true;
    DoorState.TimeLeft = 0;  // the guards do not run here: no time limit, no status line
    auto& s = platform::Screen();
    s.attribute = 0xCE;  // blinking yellow on red
    s.Write("ab");
    line->Feed("zz");
    Shown atPrompt;
    keyboard.onEmpty = [&atPrompt](testsupport::FakeKeyboard& k) {
      if (!atPrompt.rows.empty()) return;
      atPrompt = TakeScreen();
      k.Type("q");
    };
    door::LocalMorePrompt();
    ASSERT_EQ(atPrompt.rows.size(), 25u);
    ExpectRow(atPrompt, 1, "ab<MORE>", Paint({{2, 0xCE}, {6, 0x42}}, 0x07));
    // Erased with blanks in the prompt's green; the cursor where the prompt began; the colour
    // stays green; the caller's keys are still waiting, nothing went to the caller.
    EXPECT_EQ(s.RowText(1), Row("ab"));
    for (int column = 3; column <= 8; ++column) EXPECT_EQ(s.AttrAt(column, 1), 0x42) << column;
    EXPECT_EQ(s.CursorColumn(), 3);
    EXPECT_EQ(s.attribute, 0x42);
    EXPECT_EQ(DoorState.LocalForeground, 14);
    EXPECT_EQ(line->incoming.size(), 2u);
    EXPECT_EQ(line->sent, "");
    EXPECT_EQ(s.RowText(25), Row(""));
    EXPECT_TRUE(keyboard.keys.empty());
    line->incoming.clear();
    keyboard.onEmpty = nullptr;
  }
}

TEST_F(DoorTextTest, MorePromptInEveryMode) {
  struct Case {
    uint8_t mode;
    std::string sent;
    int width;  // the blanked cells
  };
  const std::string bs6(6, '\b');
  const Case cases[] = {
      {0, "<More>" + bs6, 6},
      {1, "<More>" + bs6, 6},
      {2, Sgr("32") + "<More>" + bs6 + "\x1B[0m", 6},
      {3, Sgr("32") + "<More>" + bs6 + "\x1B[0m", 6},
      {4, Sgr("32") + "<More>" + bs6 + "\x1B[0m", 6},
      {5, Sgr("32") + "<CLICK>" + bs6 + "\b\b" + "\x1B[0m", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    platform::ThePc().screen = platform::TextScreen();
    DoorState.GraphicsMode = c.mode;
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 0;
    door::DoorWrite("ab");
    line->sent.clear();
    line->Feed("xy");
    door::MorePrompt();
    EXPECT_EQ(line->sent, c.sent);
    EXPECT_EQ(line->incoming.size(), 1u);
    EXPECT_EQ(platform::Screen().RowText(1), Row("ab"));
    EXPECT_EQ(platform::Screen().CursorColumn(), 3);
    // The blanks are written in the prompt's green.
    for (int column = 3; column < 3 + c.width; ++column)
      EXPECT_EQ(platform::Screen().AttrAt(column, 1), 0x02);
    EXPECT_EQ(DoorState.CurrentForeground, 7);
    line->incoming.clear();
  }
}

class ChatTest : public testsupport::DoorConsoleTest {
 protected:
  struct Step {
    bool fromCaller;
    std::string keys;
  };
  // Starts a chat with ALT-C and feeds the steps one at a time, each once every key before it
  // has been read; the chat's screen is kept as it stands at its closing <More> prompt.
  void Chat(std::vector<Step> steps) {
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 0;
    platform::Screen().Window(1, 1, 80, 24);
    door::InstallHotKeys();
    keyboard.keys = {0, 46};
    size_t next = 0;
    int polls = 0;
    int64_t lastFed = clock.MsOfDay();
    line->onEmpty = [this, steps, next, polls, lastFed](testsupport::MemoryLine& l) mutable {
      if (!keyboard.keys.empty()) return;
      if (atPrompt.rows.empty() && l.sent.find("<More>") != std::string::npos) atPrompt = TakeScreen();
      // A step a tenth of a second after the one before, as keys come from a person: an ESC
      // is then alone when the wait behind it ends.
      if (clock.MsOfDay() - lastFed < 100) return;
      lastFed = clock.MsOfDay();
      if (next < steps.size()) {
        const Step& step = steps[next++];
        if (step.fromCaller) {
          l.Feed(step.keys);
        } else {
          keyboard.Type(step.keys);
        }
      } else if (++polls > 1000) {
        throw platform::ProgramEnd{98};
      }
    };
    EXPECT_EQ(door::GetKey(), 'k');
  }
  Shown atPrompt;
};

const std::string kChatStart = "\r\n" + Sgr("1;37") +
                               "  You Are In The Presence Of A Higher Being.  (Esc to exit chat)\r\n\r\n" +
                               Sgr("32") + "  ";
const std::string kChatEnd = "\r\n" + Sgr("37") + "  The Light Leaves You As Quickly As It Came.\r\n" +
                             "\x1B[0m" + "\r\n" + Sgr("32") + "<More>" + std::string(6, '\b') + "\x1B[0m";

// The word that reaches column 76 moves to the next line on both screens; the sysop's keys
// are green once the caller has typed, the caller's light green.
TEST_F(ChatTest, TheWordReachingColumn76MovesToTheNextLine) {
  Chat({{false, "Hi\r"},
        {true, std::string(70, 'a') + " bcdefgh"},
        {false, "ok"},
        {true, "\x1B"},
        {true, "x"},
        {true, "k"}});
  const std::string erase = "\b \b";
  EXPECT_EQ(line->sent, kChatStart + "Hi\r\n" + std::string(70, 'a') + " bc" + erase + erase + "\r\nbcdefgh" +
                            Sgr("0;32") + "ok" + Sgr("1;32") + kChatEnd);
  ASSERT_EQ(atPrompt.rows.size(), 25u);
  const uint8_t blank = 0x07;
  ExpectRow(atPrompt, 1, "", Paint({}, blank));
  ExpectRow(atPrompt, 2, "  You Are In The Presence Of A Higher Being.  (Esc to exit chat)",
            Paint({{64, 0x0F}}, blank));
  ExpectRow(atPrompt, 3, "", Paint({}, blank));
  ExpectRow(atPrompt, 4, "  Hi", Paint({{4, 0x0A}}, blank));
  // The CR's two blanks on the local screen only; the moved word's cells blanked.
  ExpectRow(atPrompt, 5, "  " + std::string(70, 'a') + " ", Paint({{75, 0x0A}}, blank));
  ExpectRow(atPrompt, 6, "bcdefghok", Paint({{7, 0x0A}, {2, 0x02}}, blank));
  ExpectRow(atPrompt, 7, "  The Light Leaves You As Quickly As It Came.", Paint({{45, 0x0F}}, blank));
  ExpectRow(atPrompt, 8, "", Paint({}, blank));
  ExpectRow(atPrompt, 9, "<More>", Paint({{6, 0x02}}, blank));
}

// A line typed without a blank breaks where it reaches column 76.
TEST_F(ChatTest, ALineWithoutABlankBreaksAtColumn76) {
  Chat({{true, std::string(80, 'z')}, {true, "\x1B"}, {true, "x"}, {true, "k"}});
  EXPECT_EQ(line->sent, kChatStart + std::string(73, 'z') + "\r\n" + std::string(7, 'z') + kChatEnd);
  ASSERT_EQ(atPrompt.rows.size(), 25u);
  ExpectRow(atPrompt, 4, "  " + std::string(73, 'z'), Paint({{75, 0x0A}}, 0x07));
  ExpectRow(atPrompt, 5, std::string(7, 'z'), Paint({{7, 0x0A}}, 0x07));
}

// Bytes 129 to 133 (\x81 .. \x85 of code page 437) are letters in a chat, from either side.
TEST_F(ChatTest, EveryByteIsALetterFromEitherSide) {
  Chat({{true, "\x81\x82\x83"}, {false, "\x84\x85"}, {true, "\x1B"}, {true, "x"}, {true, "k"}});
  EXPECT_EQ(line->sent, kChatStart + "\x81\x82\x83" + Sgr("0;32") + "\x84\x85" + Sgr("1;32") + kChatEnd);
  ExpectRow(atPrompt, 4, "  \x81\x82\x83\x84\x85", Paint({{5, 0x0A}, {2, 0x02}}, 0x07));
}

// The start-up error's hint, cell by cell: light green, green, white and green again, the
// closing bracket light green.
TEST_F(DoorTextTest, StartupErrorHintInItsColours) {
  platform::Screen().attribute = 0x07;
  EXPECT_EQ(platform::RunProgram([] { door::StartupError("Something is wrong"); }), 0);
  const Shown shown = TakeScreen();
  ExpectRow(shown, 1, "ERROR: Something is wrong", Paint({{25, 0x07}}, 0x07));
  ExpectRow(shown, 2, "", Paint({}, 0x07));
  ExpectRow(shown, 3, "  (HINT:  Use VORNCFG.EXE's (S)etup a node option.  You MUST have",
            Paint({{2, 0x07}, {8, 0x0A}, {4, 0x02}, {11, 0x0F}, {4, 0x02}, {1, 0x0A}, {35, 0x02}}, 0x07));
  ExpectRow(shown, 4, "  a node defined, even to play locally.)", Paint({{39, 0x02}, {1, 0x0A}}, 0x07));
  EXPECT_EQ(line->sent, "");
}

// The missing hand-off file's own line, blinking red on black, on the local screen only.
TEST_F(DoorTextTest, MissingHandoffLineBlinksRed) {
  DoorState.NodeNumber = 7;
  platform::Screen().attribute = 0x17;
  EXPECT_EQ(platform::RunProgram([] { door::ReadHandoffFile(); }), 0);
  const Shown shown = TakeScreen();
  const std::string text = "  (CANNOT FIND INFO.7 FOR PLAYER!  YOU MUST RUN THIS FROM VORN!)";
  EXPECT_EQ(shown.rows[7], Row(text));
  for (size_t column = 3; column <= text.size(); ++column)
    EXPECT_EQ(shown.attrs[7][column - 1], 0x84) << column;
  EXPECT_EQ(shown.rows[8], Row(""));
  EXPECT_EQ(line->sent, "");
}

// The guards' own lines, whole: carrier loss on the local screen only, the time limit to both.
TEST_F(DoorTextTest, GuardLinesExactly) {
  line->carrier = false;
  EXPECT_EQ(platform::RunProgram([] { door::GetKey(); }), 0);
  EXPECT_EQ(line->sent, "");
  auto& s = platform::Screen();
  EXPECT_EQ(s.RowText(1), Row(""));
  EXPECT_EQ(s.RowText(2), Row("Carrier Dropped, returning to BBS."));
  EXPECT_EQ(s.CursorRow(), 3);
  EXPECT_EQ(s.CursorColumn(), 1);

  platform::ResetProgramEnd();
  platform::ThePc().screen = platform::TextScreen();
  line->carrier = true;
  s.Window(1, 1, 80, 24);
  DoorState.StatusLineOn = true;
  DoorState.TimeLeft = 0;
  line->Feed("x");
  EXPECT_EQ(platform::RunProgram([] { door::GetKey(); }), 0);
  EXPECT_EQ(line->sent, "(*** GOD STRIKES YOU UNCONSCIOUS ***)\r\n\r\n");
}

class NoteTest : public testsupport::DoorDirectoryTest {};

// The /N note's colours: the warning white, the rest green from its second line on.
TEST_F(NoteTest, NodeOptionNoteInItsColours) {
  Put("NODE1.DAT", "COMPORT 2\r\n");
  platform::ThePc().args = {"/N"};
  platform::Screen().attribute = 0x07;
  door::ReadNodeConfig();
  const Shown shown = TakeScreen();
  ExpectRow(shown, 1, "", Paint({}, 0x07));
  ExpectRow(shown, 2, "  WOAH NELLY!", Paint({{2, 0x07}, {11, 0x0F}}, 0x07));
  ExpectRow(shown, 3, "  As of VORN V3.26 the /N<node> option is no longer used.",
            Paint({{2, 0x0F}, {55, 0x02}}, 0x07));
  ExpectRow(shown, 5, "  Simply run VORN like this:  START.BAT 1 (for node 1) or", Paint({{58, 0x02}}, 0x07));
  ExpectRow(shown, 9, "  (And make sure you switch to your VORN dir first!)", Paint({{52, 0x02}}, 0x07));
}

// The sysop's help screen cell by cell, and the colours in force put back afterwards.
TEST_F(DoorTextTest, HotKeyHelpInItsColours) {
  door::InstallHotKeys();
  door::SetLocalForeground(5);
  door::SetLocalBackground(1);
  Shown shown;
  keyboard.onEmpty = [&shown](testsupport::FakeKeyboard& k) {
    if (!shown.rows.empty()) return;
    shown = TakeScreen();
    k.Type(" ");
  };
  door::HotKeyHelp();
  ASSERT_EQ(shown.rows.size(), 25u);
  const std::string title = " Oldmere 1.00  Hot-Key Help ";
  const int width = static_cast<int>(title.size()) + 2;
  const std::string rule(title.size(), '\xC4');
  ExpectRow(shown, 1, "", Paint({}, 0x15));
  ExpectRow(shown, 3, "\xDA" + rule + "\xBF", Paint({{width, 0x1E}}, 0x15));
  ExpectRow(shown, 4, "\xB3" + title + "\xB3", Paint({{width, 0x1E}}, 0x15));
  ExpectRow(shown, 5, "\xC0" + rule + "\xD9", Paint({{width, 0x1E}}, 0x15));
  ExpectRow(shown, 6, "", Paint({}, 0x15));
  const char* names[] = {"C:  Forced Chat", "H:  Help", "I:  System Info", "T:  Twit"};
  for (int i = 0; i < 4; ++i) {
    const std::string text = std::string("ALT-") + names[i];
    ExpectRow(shown, 7 + i, text, Paint({{8, 0x1B}, {static_cast<int>(text.size()) - 8, 0x17}}, 0x15));
  }
  ExpectRow(shown, 20, "- Any key to continue -", Paint({{23, 0x1A}}, 0x15));
  EXPECT_EQ(DoorState.LocalForeground, 5);
  EXPECT_EQ(DoorState.LocalBackground, 1);
  EXPECT_EQ(platform::Screen().attribute, 0x15);
  EXPECT_EQ(line->sent, "");
}

}  // namespace

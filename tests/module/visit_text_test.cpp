// Whole visits and the byte stream the caller receives from the first byte to the last, in
// each graphics mode: start-up, the ANSI note, the main menu, the farewell, the already-played
// screen and the messages of missing files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "door/door_state.h"
#include "door/guards.h"
#include "interpreters/interpreters.h"
#include "module/module.h"
#include "platform/pc/line.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/door/door_fixture.h"
#include "tests/module/module_fixture.h"
#include "tests/support/caller_text.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::kClear;
using testsupport::kErase;
using testsupport::kPlainEnter;
using testsupport::kSeparatorText;
using testsupport::Sgr;

namespace fs = std::filesystem;
using moduletest::ReadFile;
using moduletest::WriteFile;

// Each test composes the complete byte stream it expects from shared pieces and compares it for
// equality, so a missing, extra or reordered colour sequence fails as surely as a wrong word.
// Visit writes INFO.1 for the wanted mode, queues all keys before the run and returns what the
// caller's line collected. Within one test the player file carries over from visit to visit, while
// the ledger is removed unless the visit is meant to be the second of the same day. Exit code and
// unread keys stay in the fixture for checks afterwards.
constexpr int kRecord = module::PlayerRecord::kSize;

const std::string kReset = "\x1B[0m";
// Expected in modes 0 and 1, and absent from the streams of modes 2, 3 and 5.
const std::string kNote =
    "  NOTE: You do know that in this IGM *REQUIRES* ANSI terminal\r\n"
    "  support.  Things will look out of wack in your current settings.\r\n"
    "  You can switch to ANSI inside of VORN by pressing 3 from the main\r\n"
    "  menu.  You just better hope your terminal supports it...\r\n"
    "\r\n";

// The mode is the second line and the RIP setting the third. The port is fixed at 1, so each visit
// here has a caller on the line.
std::string InfoFile(int graphicsMode, bool rip) {
  return "1\r\n" + std::to_string(graphicsMode) + "\r\n" + (rip ? "RIP YES" : "RIP NO") +
         "\r\nFAIRY NO\r\n30\r\nBree\r\nAshdown\r\n1\r\n19200\r\n0\r\n";
}

// The main menu as the caller gets it in a mode without colour sequences.
std::string PlainMenu() {
  // The screen is cleared twice, as in the colour version, where the start colours stand between
  // the two clears. The blank after "notice that" is part of the text, and the prompt has no line
  // end because the key is awaited there.
  return kClear + kClear + " Welcome to Tellmar Hill\r\n" + kSeparatorText + "\r\n\r\n" +
         "  Welcome to a small area far in the wonderfull peacefull\r\n"
         "  town of Tellmar Hill. As you come closer you notice that \r\n"
         "  you have come up to the house of Gorvik Vantrell. Also know\r\n"
         "  to the rest of the BBS world in 805 as Brisko Freshness. You\r\n"
         "  hear some type of spanking noise from the bathroom You look\r\n"
         "  around and notice the following choices.\r\n"
         "\r\n"
         "  \xC4\xC4\xC4.G.o on inside. I dont think his mom is home.\r\n"
         "  \xC4\xC4\xC4.R.ead Sign on the wall.\r\n"
         "  \xC4\xC4\xC4.Y.our Neat-o Stats.\r\n"
         "  \xC4\xC4\xC4.H.ead back to town like a little wimp.\r\n"
         "\r\n"
         "  You decide to... [G] :";
}

// The same with its colours, entered in green on black as start-up leaves it.
std::string ColourMenu() {
  // A choice ends in 1;30, the colour the next one starts with, so only the first has to send it.
  const auto choice = [](bool first, char letter, const std::string& rest) {
    // A plain 30 after 1;36 keeps the bold and gives dark grey, while going back to normal cyan
    // takes 0;36, because the bold is dropped by a reset.
    return std::string("  ") + (first ? Sgr("1;30") : "") + "\xC4" + Sgr("0;36") + "\xC4" + Sgr("1;36") +
           "\xC4." + Sgr("30") + letter + Sgr("0;36") + "." + Sgr("1;30") + rest + "\r\n";
  };
  // The stream ends in 1;37, so the farewell, which has no colour sequences of its own, comes out
  // in bright white.
  return kClear + Sgr("1;32") + Sgr("0;32") + kClear + Sgr("1;37") + " Welcome to Tellmar Hill\r\n" +
         Sgr("30") + kSeparatorText + "\r\n\r\n" + "  " + kReset +
         "Welcome to a small area far in the wonderfull peacefull\r\n"
         "  town of Tellmar Hill. As you come closer you notice that \r\n"
         "  you have come up to the house of Gorvik Vantrell. Also know\r\n"
         "  to the rest of the BBS world in 805 as Brisko Freshness. You\r\n"
         "  hear some type of spanking noise from the bathroom You look\r\n"
         "  around and notice the following choices.\r\n"
         "\r\n" +
         choice(true, 'G', "o on inside. I dont think his mom is home.") +
         choice(false, 'R', "ead Sign on the wall.") + choice(false, 'Y', "our Neat-o Stats.") +
         choice(false, 'H', "ead back to town like a little wimp.") + "\r\n" + "  " + Sgr("0;32") +
         "You decide to... " + Sgr("36") + "[" + Sgr("1;32") + "G" + Sgr("0;36") + "] " + Sgr("31") + ":" +
         Sgr("1;37");
}

// Holds no colour sequences and so serves the plain and the colour modes alike. The leading line
// ends move off the prompt's row.
const std::string kFarewell =
    "\r\n\r\n"
    "  You feel a bit like Gorvik and deciede that you better start\r\n"
    "  and head back to town. Dont worry I wont tell. It's only Gorvik.\r\n"
    "\r\n";

class VisitTextTest : public moduletest::WholeVisitTest {
 protected:
  void SetUp() override {
    WholeVisitTest::SetUp();
    WriteFile("NODE1.DAT", "BBSTYPE LOCAL\r\nSTATUS ON\r\n");
    // Room for two records, all zero apart from Aldra's.
    std::string players(2 * kRecord, '\0');
    module::PlayerRecord aldra;
    aldra.SetName("Aldra");
    aldra.SetForestFights(12);
    testsupport::PutPlayerRecord(players, 1, aldra);
    WriteFile("PLAYER.DAT", players);
    WriteFile("TIME.DAT", "40\r\n");
  }
  // One visit of player 1 on node 1, the caller on COM1 in the given mode; keys are typed on
  // the node's keyboard; a first visit of the day unless sameDay. Returns what the caller
  // received.
  std::string Visit(int graphicsMode, bool rip, const std::string& keys, bool sameDay = false) {
    WriteFile("INFO.1", InfoFile(graphicsMode, rip));
    // Without this a second visit in the same test would meet the already-played screen, since
    // TIME.DAT stays at day 40.
    if (!sameDay) fs::remove("GORVIK.DAT");
    testsupport::FakePc pc = FreshRun({"1"});
    caller_ = testsupport::MemoryLine();
    // The port layer owns the view, but the bytes land in caller_, which is still there after the
    // line has gone.
    platform::SetLineFactory([this](int) -> std::unique_ptr<platform::Line> {
      return std::make_unique<testsupport::LineView>(caller_);
    });
    // All keys are queued before the start, so a test must pass exactly those the visit reads;
    // keysLeft_ counts the rest.
    pc.keyboard.Type(keys);
    exitCode_ = platform::RunProgram(module::RunModule);
    keysLeft_ = pc.keyboard.keys.size();
    return caller_.sent;
  }

  testsupport::MemoryLine caller_;
  // Stays at -1 until a visit has returned, so it cannot be taken for a normal exit.
  int exitCode_ = -1;
  size_t keysLeft_ = 0;
};

TEST_F(VisitTextTest, PlainModesShowTheNoteAndEveryTextWithoutColour) {
  const std::string start = kClear + "\r\n";
  EXPECT_EQ(Visit(1, false, "H\r"),
            start + kNote + PlainMenu() + kFarewell + kPlainEnter + "\r\n" + "\r\n\r\n");
  EXPECT_EQ(exitCode_, 0);
  EXPECT_EQ(keysLeft_, 0u);
  EXPECT_EQ(door::DoorState.ProgramTitle, "Gorviks World v0.2\xE1");
  // Mode 0 erases the prompt like the colour modes.
  EXPECT_EQ(Visit(0, false, "h "),
            start + kNote + PlainMenu() + kFarewell + kPlainEnter + kErase + "\r\n\r\n");
  // With RIP on, the pause shows <CLICK> in place of ENTER, while the other texts stay the same.
  EXPECT_EQ(Visit(1, true, "H\r"), start + kNote + PlainMenu() + kFarewell + "<CLICK>\r\n" + "\r\n\r\n");
}

TEST_F(VisitTextTest, ColourModesShowNoNoteAndTheirColours) {
  // The pause erases its prompt and puts back the colour from before it, here the 1;37 left by the
  // menu. Its first blue needs 0;34 to drop that bold.
  const std::string pause =
      Sgr("0;34") + "\xFA" + Sgr("1;34") + "ENTER" + Sgr("0;34") + "\xFA" + kErase + Sgr("1;37");
  const std::string rest = ColourMenu() + kFarewell + pause + "\r\n\r\n";
  // From light grey on blue, as start-up leaves the colours.
  const std::string start = kReset + Sgr("1;32") + Sgr("0;32") + kClear + "\r\n";
  EXPECT_EQ(Visit(2, false, "H\r"), start + rest);
  EXPECT_EQ(Visit(5, false, "H\r"), start + rest);
  // Mode 3: start-up first sets the status line's colours (dark grey on blue).
  EXPECT_EQ(Visit(3, false, "H\r"),
            Sgr("1;30") + Sgr("40") + Sgr("32") + Sgr("0;32") + kClear + "\r\n" + rest);
  EXPECT_EQ(Visit(2, true, "H\r"),
            start + ColourMenu() + kFarewell + Sgr("0;34") + "<CLICK>" + kErase + Sgr("1;37") + "\r\n\r\n");
}

TEST_F(VisitTextTest, AlreadyPlayedScreenWholeAndInItsColours) {
  // Run only to use up the game day; its stream is not looked at.
  Visit(2, false, "H\r");
  const std::string player = ReadFile("PLAYER.DAT");
  const std::string start = kReset + Sgr("1;32") + Sgr("0;32") + kClear + "\r\n";
  // The text ends in green without bold, so the pause starts with a plain 34 and returns to 32,
  // where the farewell's pause has 0;34 and 1;37.
  EXPECT_EQ(Visit(2, false, "\r", true), start + " " + Sgr("1;37") + "Welcome to Tellmar Hill\r\n" +
                                             Sgr("30") + kSeparatorText + "\r\n\r\n" + "  " + Sgr("0;35") +
                                             "Hey dummie didnt you figure it out? You allready played\r\n" +
                                             "  this fun game about Gorvik. Next time dont cheat. I may\r\n" +
                                             "  not be so nice next time. muhhahahah " + Sgr("32") +
                                             "\r\n\r\n" + Sgr("34") + "\xFA" + Sgr("1;34") + "ENTER" +
                                             Sgr("0;34") + "\xFA" + kErase + Sgr("32") + "\r\n\r\n");
  // The same bytes as after the first visit, so being turned away costs no forest fight.
  EXPECT_EQ(ReadFile("PLAYER.DAT"), player);
  // The node's screen: the title in white from the fourth row, the text in magenta.
  auto& s = platform::Screen();
  // The title is 24 characters long, and 56 blanks fill the row of 80.
  EXPECT_EQ(s.RowText(4), " Welcome to Tellmar Hill" + std::string(56, ' '));
  EXPECT_EQ(s.AttrAt(2, 4), 0x0F);
  EXPECT_EQ(s.RowText(7), "  Hey dummie didnt you figure it out? You allready played" + std::string(23, ' '));
  EXPECT_EQ(s.AttrAt(3, 7), 0x05);
  // The last line has 38 characters before its closing blank, which puts that blank in column 39.
  EXPECT_EQ(s.AttrAt(39, 9), 0x05);  // the blank that ends the last line, before its `2
}

TEST_F(VisitTextTest, MissingTimeFileGivesItsFiveLinesAndTouchesNothing) {
  fs::remove("TIME.DAT");
  const std::string player = ReadFile("PLAYER.DAT");
  const std::string start = kReset + Sgr("1;32") + Sgr("0;32") + kClear + "\r\n";
  // No key is queued, so the message has to end the visit without a pause.
  EXPECT_EQ(Visit(2, false, ""),
            start + "  " + Sgr("31") + "ERROR: " + Sgr("1;37") + "Time.dat does not exist.  " + Sgr("0;32") +
                "Please play VORN first, it\r\n"
                "  creates this file.  Actually, this error is impossible to get,\r\n"
                "  because you have to play VORN to get here.  Strange.  Why am I even\r\n"
                "  typing this in?  No one will ever read it.  Unless maybe someone\r\n"
                "  sector edits the game.  In that case, kudos to you, bud!\r\n"
                "\r\n\r\n");
  EXPECT_EQ(exitCode_, 0);
  EXPECT_EQ(ReadFile("PLAYER.DAT"), player);
  // Visit removed any ledger beforehand, so one found here would have been made by this visit.
  EXPECT_FALSE(fs::exists("GORVIK.DAT"));
  EXPECT_FALSE(fs::exists("TIME.DAX"));
}

TEST_F(VisitTextTest, MissingPlayerFileGivesItsLineInBlinkingRed) {
  fs::remove("PLAYER.DAT");
  const std::string start = kReset + Sgr("1;32") + Sgr("0;32") + kClear + "\r\n";
  // The change to white takes 0;1;37 because the blinking has to be reset, and 0;5;31 then drops
  // the bold and blinks again.
  EXPECT_EQ(Visit(2, false, ""), start + "\r\n  " + Sgr("5;31") + "** " + Sgr("0;1;37") +
                                     "ERROR!  Can't open player.dat file, man. " + Sgr("0;5;31") + "**\r\n" +
                                     "\r\n\r\n");
  EXPECT_EQ(exitCode_, 0);
  EXPECT_FALSE(fs::exists("GORVIK.DAT"));
  // A failed open must not leave an empty player file behind.
  EXPECT_FALSE(fs::exists("PLAYER.DAT"));
}

}  // namespace

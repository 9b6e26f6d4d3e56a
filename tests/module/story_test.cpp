/*
 * Drives parts of the story module through an in-memory caller and compares what that caller
 * receives, what a terminal would show of it, and what is left in PLAYER.DAT, LOGNOW.TXT and
 * wall.dat. Fresh puts the global layers and the files into a known state, SetPlayer changes only
 * the record in memory, and RunStory runs one part to its end so that the exit steps write the
 * record back. OutcomeTest::Check joins these for tables of cases, choosing a seed that leads to
 * the wanted outcome. The player record, the door state and the random source are global, so a
 * case has to set them before it runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "door/door_state.h"
#include "module/module.h"
#include "module/wall.h"
#include "platform/cp437/cp437.h"
#include "platform/host/screen_view.h"
#include "platform/program/program_end.h"
#include "tests/door/door_fixture.h"
#include "tests/support/files.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;

// Twenty-nine pairs and a closing dash make a row of 59 characters.
const std::string kSeparatorRow = [] {
  std::string row;
  for (int i = 0; i < 29; ++i) row += "-=";
  return row + "-";
}();
constexpr const char* kNewsSeparator = "                                `2-`0=`2-`0=`2-`0=`2-\r\n";

// What a BBS caller's terminal shows of the bytes: code page 437 glyphs.
void ShowOnCallerTerminal(testsupport::VtScreen& vt, const std::string& bytes) {
  // Bytes below 0x80 pass unchanged so that escape sequences, backspaces and line ends still act
  // on the terminal; only the upper half is translated, where one byte can become several UTF-8
  // bytes.
  std::string shown;
  for (char byte : bytes) {
    const auto ch = static_cast<uint8_t>(byte);
    shown += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : platform::Cp437ToUtf8(ch);
  }
  vt.Feed(shown);
}

// Gives a test its own scratch directory as the current directory, because the module and these
// tests open their data files by bare name.
class StoryTest : public testsupport::DoorConsoleTest {
 protected:
  void SetUp() override {
    DoorConsoleTest::SetUp();
    dir_ = scratch_.Path().string();
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    Fresh();
  }
  void TearDown() override {
    // Leaves the scratch directory here, while scratch_ still exists; members are destroyed only
    // after TearDown.
    fs::current_path(oldCwd_);
    DoorConsoleTest::TearDown();
  }

  // A new caller on node 1 as player 1, with VORN's files as a visit finds them.
  void Fresh() {
    platform::ResetProgramEnd();
    door::ResetDoorLayer();
    serial::ResetPortLayer();
    module::ResetModule();
    // The screen and the line are replaced as whole objects, so nothing sent or typed in an
    // earlier case remains. This also drops the line's onEmpty hook, which is why the hook is set
    // further down.
    platform::ThePc().screen = platform::TextScreen();
    caller = testsupport::MemoryLine();
    // As the door console tests do: the in-memory caller behind the FOSSIL stand-in.
    serial::SelectFossilDriver();
    serial::OpenPort(1);
    // Guards against a wait that nobody answers: once more than 1000 polls have found both the
    // line and the local keyboard empty, the program is ended with code 98. RunStory puts its own
    // hook in place of this one.
    caller.onEmpty = [this](testsupport::MemoryLine&) {
      if (keyboard.keys.empty() && ++emptyPolls > 1000) throw platform::ProgramEnd{98};
    };
    auto& s = DoorState;
    s.PortOpen = true;
    s.GraphicsMode = 2;
    s.StatusLineOn = false;
    s.TimeLeft = 60;
    s.StartHour = 12;
    // Matches the file written below, where record 0 is Other and record 1 is the caller's.
    s.PlayerNumber = 1;
    s.CurrentForeground = 7;
    s.CurrentBackground = 0;
    vt = std::make_unique<testsupport::VtScreen>(80, 25);
    savedAtWait.clear();

    // Must come before PLAYER.DAT is written, since the second record in the file is a copy of
    // module::Player.
    SetPlayer(3, 500, 1000, 25, 4);
    module::PlayerRecord other;
    other.SetName("Other");
    std::ofstream players("PLAYER.DAT", std::ios::binary | std::ios::trunc);
    players.write(reinterpret_cast<const char*>(other.bytes.data()), other.bytes.size());
    players.write(reinterpret_cast<const char*>(module::Player.bytes.data()), module::Player.bytes.size());
    players.close();
    // Files opened as temporaries are closed at the end of their statement, so their contents are
    // on disk before the module runs.
    std::ofstream("LOGNOW.TXT", std::ios::binary | std::ios::trunc) << "";
    std::ofstream("wall.dat", std::ios::binary | std::ios::trunc) << "  `0Sysop `%-\"`5Welcome!\"\r\n";
  }

  // Starts from an empty record so that no field survives from an earlier case. Only memory
  // changes: a call after Fresh leaves PLAYER.DAT with the old values, which lets a test tell
  // whether the record was written back. The clean flag is set to 1 because the tests expect a
  // finished visit to leave 0 there.
  static void SetPlayer(int16_t level, int32_t gold, int32_t experience, int16_t hitPoints, int16_t gems) {
    auto& p = module::Player;
    p = module::PlayerRecord();
    p.SetName("Brisko");
    p.SetLevel(level);
    p.SetGold(gold);
    p.SetExperience(experience);
    p.SetHitPoints(hitPoints);
    p.SetGems(gems);
    p.SetCleanFlag(1);
  }
  static module::PlayerRecord SavedPlayer(int n) { return testsupport::PlayerRecordAt("PLAYER.DAT", n); }
  static std::string FileText(const std::string& name) { return testsupport::ReadFile(name); }
  // A seed whose draws, taken in the order the story takes them, satisfy wanted.
  static uint64_t SeedFor(const std::function<bool()>& wanted) {
    for (uint64_t seed = 1;; ++seed) {
      module::SeedRandom(seed);
      if (wanted()) return seed;
    }
  }
  // Runs part of a visit as the module does after the record was loaded: the exit steps
  // write it back. Every wait for a key is answered with Enter; the record as PLAYER.DAT
  // holds it at each wait is kept.
  int RunStory(const std::function<void()>& part) {
    // Runs when the line has no more input, so keys fed beforehand are used first and the waits
    // they answer leave no entry in savedAtWait. More than 50 such waits end the program with 98,
    // which keeps a menu that Enter can't leave from looping forever.
    caller.onEmpty = [this](testsupport::MemoryLine& l) {
      savedAtWait.push_back(SavedPlayer(1));
      if (savedAtWait.size() > 50) throw platform::ProgramEnd{98};
      l.Feed("\r");
    };
    // Marks the record as loaded, since the tests skip the loading step and go straight to a part
    // of the story.
    module::PlayerLoaded = true;
    module::InstallModuleExitSteps();
    return platform::RunProgram(part);
  }
  // Every row the caller's screen showed, those scrolled off the top first.
  std::vector<std::string> AllRows() {
    CallerScreen();
    std::vector<std::string> rows = vt->Scrollback();
    for (int row = 1; row <= 25; ++row) rows.push_back(vt->RowText(row));
    return rows;
  }
  // Feeds everything sent since Fresh into the terminal on each call. Call it, or AllRows, once
  // per run and read *vt afterwards; a second call would paint the same bytes again.
  testsupport::VtScreen& CallerScreen() {
    ShowOnCallerTerminal(*vt, caller.sent);
    return *vt;
  }
  // The text of a row, and the colour of the first cell of word in it.
  int ColourOf(const std::string& word, int row) {
    const size_t at = vt->RowText(row).find(word);
    if (at == std::string::npos) return -1;
    return vt->CellColours(static_cast<int>(at) + 1, row).PcForeground();
  }

  // Another name for the fixture's line, not a copy, so assigning to it in Fresh replaces the line
  // the driver uses.
  testsupport::MemoryLine& caller = callerLine;
  std::unique_ptr<testsupport::VtScreen> vt;
  // One PLAYER.DAT record for each wait answered by RunStory's hook, oldest first.
  std::vector<module::PlayerRecord> savedAtWait;
  testsupport::ScratchDir scratch_{"story"};
  std::string dir_;
  fs::path oldCwd_;
};

TEST(StoryRules, PouchBoundWrapsInSixteenBits) {
  struct Case {
    int16_t level;
    uint16_t bound;
  };
  // The bounds follow 20 times the level cubed, kept to 16 bits. Level 14 still fits with 54880;
  // level 15 gives 67500, which wraps to 1964, and level -1 gives -20, which reads as 65516.
  constexpr Case cases[] = {{0, 0},      {1, 20},     {2, 160},    {3, 540},   {5, 2500},   {10, 20000},
                            {12, 34560}, {13, 43940}, {14, 54880}, {15, 1964}, {16, 16384}, {-1, 65516}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(module::PouchBound(c.level), c.bound);
  }
}

TEST(StoryRules, ExperienceAwardGrowsWithLevelAndIsAlwaysWorthHaving) {
  // Starting at 0 lets the first level pass the comparison, while the separate check for a
  // positive award still applies to levels of zero and below.
  int16_t previous = 0;
  for (int level = -5; level <= 40; ++level) {
    SCOPED_TRACE(level);
    const int16_t award = module::ExperienceAward(static_cast<int16_t>(level));
    EXPECT_GT(award, 0);
    EXPECT_GE(award, previous);
    previous = award;
  }
  // Strict growth is asked for only at low levels. The outcome tables show 5,000 at level 5 and
  // 28,800 at level 12, which is 200 times the level squared; level 13 would give 33,800 by that
  // rule, more than 16 signed bits hold, so higher levels may only stay equal.
  EXPECT_LT(module::ExperienceAward(1), module::ExperienceAward(2));
  EXPECT_LT(module::ExperienceAward(11), module::ExperienceAward(12));
  EXPECT_EQ(module::ExperienceAward(32767), 32767);
}

TEST(StoryRules, DrawsAreUniformWithoutModuloBias) {
  module::SeedRandom(7);
  // With n = 3 x 2^30, taking a 32-bit number modulo n would give the lowest third of the
  // range half of the time.
  constexpr uint32_t n = 3u << 30;
  int low = 0;
  constexpr int kDraws = 30000;
  for (int i = 0; i < kDraws; ++i) {
    const uint32_t r = module::RandomBelow(n);
    ASSERT_LT(r, n);
    if (r < (1u << 30)) ++low;
  }
  // The tolerance is over seven standard deviations (about 82), yet far below the 5000 extra hits
  // that the bias would add.
  EXPECT_NEAR(low, kDraws / 3, 600);

  int counts[5] = {};
  for (int i = 0; i < kDraws; ++i) ++counts[module::RandomBelow(5)];
  for (int count : counts) EXPECT_NEAR(count, kDraws / 5, 400);
  // A bound of 0 has to be accepted, because PouchBound(0) is 0 and a level-0 player can still
  // draw a pouch.
  EXPECT_EQ(module::RandomBelow(0), 0u);
  EXPECT_EQ(module::RandomBelow(1), 0u);
}

TEST(StoryRules, ForcedDrawsComeFirstAndSeedingDropsThem) {
  module::SeedRandom(5);
  const uint32_t first = module::RandomBelow(1000);
  module::SeedRandom(5);
  // 1003 shows that forced values are reduced to the bound as well: below 1000 it comes out as 3.
  module::ForceNextDraws({7, 1003});
  EXPECT_EQ(module::RandomBelow(1000), 7u);
  EXPECT_EQ(module::RandomBelow(1000), 3u);
  // The generator's own first draw appears now, so forced draws leave its sequence where it was.
  EXPECT_EQ(module::RandomBelow(1000), first);
  module::ForceNextDraws({7});
  module::SeedRandom(5);
  EXPECT_EQ(module::RandomBelow(1000), first);
}

TEST(StoryRules, TheSameSeedGivesTheSameDraws) {
  module::SeedRandom(99);
  const uint32_t a = module::RandomBelow(1000000), b = module::RandomBelow(1000000);
  module::SeedRandom(99);
  EXPECT_EQ(module::RandomBelow(1000000), a);
  EXPECT_EQ(module::RandomBelow(1000000), b);
  module::SeedRandom(100);
  EXPECT_NE(module::RandomBelow(1000000), a);
}

// The order of the fields matters, as the tables below fill them by position: level, gold,
// experience, hit points, gems.
struct Stats {
  int16_t level;
  int32_t gold, experience;
  int16_t hitPoints, gems;
};

// One row of an outcome table. The outcome counts from 1, while the draw that selects it counts
// from 0.
struct OutcomeCase {
  const char* name;
  int outcome;
  Stats before;
  int32_t pouch;                  // the gold the draw is to give (gold outcomes)
  std::vector<std::string> rows;  // the caller's rows from the first one of the outcome on
  std::string word;               // a word of the outcome, its row and its colour
  int wordRow, wordColour;
  Stats after;  // level unused
  std::string news;
  bool savedAtOnce;  // PLAYER.DAT written before the last prompt
};

// The text LOGNOW.TXT must hold after one report: the line itself, then the separator line that
// closes it.
std::string Entry(const std::string& firstLine) { return firstLine + "\r\n" + kNewsSeparator; }

class OutcomeTest : public StoryTest {
 protected:
  // Runs one case of part, whose first draw is one of outcomes; the draws are seeded to give
  // the case's outcome (and pouch). The outcome's rows start at firstRow; waits prompts.
  void Check(const OutcomeCase& c, uint32_t outcomes, const std::function<void()>& part, int firstRow,
             size_t waits) {
    Fresh();
    const Stats& b = c.before;
    SetPlayer(b.level, b.gold, b.experience, b.hitPoints, b.gems);
    // Read after SetPlayer, yet still the 500 that Fresh wrote, because SetPlayer doesn't touch
    // the file. For a case that starts with 2147483600 gold, the two values differ clearly.
    const int32_t goldInFile = SavedPlayer(1).Gold();
    // Repeats the story's draws in order: first the outcome, then the gold. A pouch of 100 at
    // level 2 needs a draw of 99 below 160, as the story adds one. A pouch of 0 or 1 skips the
    // second condition; 1 is used at level 0, where the bound of 0 can only draw 0.
    module::SeedRandom(SeedFor([&c, outcomes] {
      if (module::RandomBelow(outcomes) != static_cast<uint32_t>(c.outcome - 1)) return false;
      return c.pouch <= 1 ||
             module::RandomBelow(module::PouchBound(c.before.level)) == static_cast<uint32_t>(c.pouch - 1);
    }));
    EXPECT_EQ(RunStory(part), 0);

    auto& screen = CallerScreen();
    // Empty strings at the end of a case's rows are checked too, which proves that the prompt was
    // wiped from the screen after its key.
    for (size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << firstRow + static_cast<int>(i));
      EXPECT_EQ(screen.RowText(firstRow + static_cast<int>(i)), c.rows[i]);
    }
    EXPECT_EQ(ColourOf(c.word, c.wordRow), c.wordColour);

    // Read after the program has ended, so these values include what the exit steps wrote.
    const module::PlayerRecord saved = SavedPlayer(1);
    EXPECT_EQ(saved.Gold(), c.after.gold);
    EXPECT_EQ(saved.Experience(), c.after.experience);
    EXPECT_EQ(saved.HitPoints(), c.after.hitPoints);
    EXPECT_EQ(saved.Gems(), c.after.gems);
    EXPECT_EQ(saved.CleanFlag(), 0);
    // The neighbouring record must survive, which shows that the write went to the caller's own
    // place in the file.
    EXPECT_EQ(SavedPlayer(0).Name(), "Other");
    // The record as PLAYER.DAT held it at each prompt: only a pouch is saved before the last.
    ASSERT_EQ(savedAtWait.size(), waits);
    for (size_t i = 0; i + 1 < waits; ++i) EXPECT_EQ(savedAtWait[i].Gold(), goldInFile);
    // Tells a pouch, written before the caller is asked for a key, from the other changes, which
    // reach the file only at the exit.
    EXPECT_EQ(savedAtWait.back().Gold(), c.savedAtOnce ? c.after.gold : goldInFile);
    EXPECT_EQ(FileText("LOGNOW.TXT"), c.news);
  }
};

// Beatings set hit points to 1 whatever they were: 25 and -5 both end there. Sums past 2147483647
// are replaced by a fixed limit, so 2147483000 experience plus 5,000 becomes 220020020 and
// 2147483600 gold plus 100 becomes 2100100100. The pouch of 12,345 covers the thousands separator
// both on the screen and in the news.
TEST_F(OutcomeTest, EachSwitchOutcomeShowsChangesAndReports) {
  // clang-format off
  const OutcomeCase cases[] = {
      {"Gorvik's mother", 1, {3, 500, 1000, 25, 4}, 0,
       {" You hear Gorvik scream! MOMMY!", "",
        " Crap its Gerviks MOM with a baseball bat. Its not your day cuz she",
        " is on her period. She beats yo ass real bad. Your hit points go way,",
        " way down. You just make it enough to get the fuck out.", "", ""},
       "MOMMY", 6, 4, {0, 500, 1000, 1, 4},
       Entry("  `0Brisko `2got beat up in `%Gorviks World"), false},
      {"experience held at its limit", 2, {5, 500, 2147483000, 25, 4}, 0,
       {"  The computer wines down, and shuts off completely. Good Job!", "   YOU GET 5,000 EXPERIENCE.",
        "", ""},
       "YOU GET", 7, 15, {0, 500, 220020020, 25, 4},
       Entry("  `2Brisko got `#5,000`2 of Experience in `%Gorviks World"), false},
      {"a pouch held at its limit", 3, {2, 2147483600, 1000, 25, 4}, 100,
       {"You get A POUCH WITH 100 GOLD IN IT!", ""},
       "POUCH", 6, 15, {0, 2100100100, 1000, 25, 4},
       Entry("  `2Brisko got `#100 `2Gold in `%Gorviks World"), true},
      {"a pouch with thousands", 3, {10, 500, 1000, 25, 4}, 12345,
       {"You get A POUCH WITH 12,345 GOLD IN IT!", ""},
       "12,345", 6, 15, {0, 12845, 1000, 25, 4},
       Entry("  `2Brisko got `#12,345 `2Gold in `%Gorviks World"), true},
      {"Gorvik fights back", 4, {3, 500, 1000, -5, 4}, 0,
       {" You hear Gorvik scream! NOOOO!",
        " You are suprised to see that Gorvik is acualy gonna stand up for",
        " himself. This is a first. Hey grabs his playgirl magazine and rolls ,",
        " it up and comes after you.",
        ".. WHOOP!  BOINK!  DOINK!  PING!", "", ""},
       "BOINK", 10, 5, {0, 500, 1000, 1, 4},
       Entry("  `0Brisko `2got beat up in `%Gorviks World"), false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four outcomes, the first of them on row 6 below the introduction, and one prompt.
    Check(c, 4, module::ComputerSwitch, 6, 1);
    // Check has already painted this screen, so it is read directly instead of through
    // CallerScreen.
    auto& screen = *vt;
    EXPECT_EQ(screen.RowText(1), "");
    EXPECT_EQ(screen.RowText(2), " You look around, no one is there. No one knows thet you are there.");
    EXPECT_EQ(screen.RowText(3), " Then you see the power button. You slowly move to turn it off.");
    EXPECT_EQ(screen.RowText(4), " Your hand moves to the switch and .... CLICK");
    EXPECT_EQ(ColourOf("CLICK", 4), 4);
    EXPECT_EQ(screen.RowText(5), "");
  }
}

// Compares raw bytes, which the screen tests can't do. Going from a bright colour to a dark one
// needs a leading 0 to switch bold off, as in 0;31, while dark to dark sends the colour alone. The
// prompt is seven characters wide, so it is wiped with seven backspaces, seven spaces and seven
// more backspaces, and the text colour is then restored.
TEST_F(StoryTest, TheMothersBeatingSendsExactlyTheseBytes) {
  module::SeedRandom(SeedFor([] { return module::RandomBelow(4) == 0; }));
  RunStory(module::ComputerSwitch);
  EXPECT_EQ(
      caller.sent,
      "\r\n"
      " You look around, no one is there. No one knows thet you are there.\r\n"
      " Then you see the power button. You slowly move to turn it off.\r\n"
      " Your hand moves to the switch and ....\x1B[31m CLICK\r\n"
      "\x1B[1;37m\r\n"
      " You hear Gorvik scream!\x1B[0;31m MOMMY! \r\n\r\n"
      "\x1B[32m Crap its \x1B[1;32mGerviks MOM \x1B[0;32mwith a baseball bat. Its not your day cuz she\r\n"
      " is on her period. She beats yo ass real bad. Your hit points go way,\r\n"
      " way down. You just make it enough to get the fuck out.\r\n"
      "\r\n"
      "\x1B[34m\xFA\x1B[1;34mENTER\x1B[0;34m\xFA"
      "\b\b\b\b\b\b\b       \b\b\b\b\b\b\b\x1B[32m"
      "\r\n\r\n");
}

// The limits are exercised here as well, with 2100199100 as the held gold, a different figure from
// the switch's. The gems case takes two from one and expects -1, so the count may go below zero.
// Finding nothing changes no field and writes no news.
TEST_F(OutcomeTest, EachWineOutcomeShowsChangesAndReports) {
  // clang-format off
  const OutcomeCase cases[] = {
      {"experience held at its limit", 1, {12, 500, 2147480000, 25, 4}, 0,
       {"  Oh my gawd you feel ....  GREAT!! YOU GET 28,800 EXPERIENCE.", "", ""}, "GREAT", 9, 15,
       {0, 500, 220020020, 25, 4},
       Entry("  `2Brisko got `#28,800`2 of Experience in `%Gorviks World"), false},
      {"gold held at its limit", 2, {2, 2147483600, 1000, 25, 4}, 100,
       {"  Oh my gawd you feel ....WEALTHY!! WOW! 100 IN GOLD!", "", ""}, "WEALTHY", 9, 15,
       {0, 2100199100, 1000, 25, 4}, Entry("  `2Brisko got `#100 `2Gold in `%Gorviks World"), true},
      {"a level-0 player gets exactly one", 2, {0, 500, 1000, 25, 4}, 1,
       {"  Oh my gawd you feel ....WEALTHY!! WOW! 1 IN GOLD!", "", ""},
       "WEALTHY", 9, 15, {0, 501, 1000, 25, 4},
       Entry("  `2Brisko got `#1 `2Gold in `%Gorviks World"), true},
      {"nothing", 3, {3, 500, 1000, 25, 4}, 0,
       {"  Oh my gawd you feel ....Nuthing. Try again", "", ""},
       "Nuthing", 9, 13, {0, 500, 1000, 25, 4}, "", false},
      {"illness", 4, {3, 500, 1000, 25, 4}, 0,
       {"  Oh my gawd you feel .... Sick!!!!! Better head on back to",
        "  town. That stuff is gross. You are very weak. Blahh", "", "", ""},
       "Sick", 9, 4, {0, 500, 1000, 1, 4},
       Entry(" `0Brisko `2got sick from wine in `%Gorviks World"), false},
      {"two gems from one", 5, {3, 500, 1000, 25, 1}, 0,
       {"  Oh my gawd you feel .... Barff!!!! You lean over the sink",
        "  to puke, while this happens two gems fall out of your",
        "  pouch, and into the sink drain. Damm your hand is too big.", ""},
       "Barff", 9, 4, {0, 500, 1000, 25, -1},
       Entry("  `0Brisko `2lost two gems while barfing in `%Gorviks World"), false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays false when DrinkWine ends the visit, because control then leaves through the program
    // end and never reaches the assignment. Only finding nothing, outcome 3, comes back to the
    // caller.
    bool returned = false;
    const auto drink = [&returned] {
      module::DrinkWine();
      returned = true;
    };
    // Two prompts: the first comes before the draw.
    Check(c, 5, drink, 9, 2);
    EXPECT_EQ(returned, c.outcome == 3);
    auto& screen = *vt;
    EXPECT_EQ(screen.RowText(3), " Gorviks Famous home made wine");
    EXPECT_EQ(screen.RowText(4), kSeparatorRow);
    EXPECT_EQ(screen.RowText(6), "  You have heard all over town about Gorviks famous home");
    EXPECT_EQ(screen.RowText(7), "  made wine, made in his moms ept test tubes. You pour your");
    EXPECT_EQ(screen.RowText(8), "  self glass and drink to taste it.");
  }
}

TEST_F(StoryTest, AnyHouseKeyButGAndLTurnsTheComputerOff) {
  for (const char* key : {"\r", " ", "t", "x"}) {
    // Shown as a number, since a carriage return or a space would be unreadable in a failure
    // message.
    SCOPED_TRACE(testing::Message() << int(key[0]));
    Fresh();
    // Draw 0 is the mother's beating, which ends the visit and leaves one hit point; the check at
    // the end of the loop relies on that.
    module::SeedRandom(SeedFor([] { return module::RandomBelow(4) == 0; }));
    caller.Feed(key);
    RunStory(module::HouseMenu);
    // Searches the scrolled-off rows too, so the title is found even if later text pushed it off
    // the top. The offsets below count rows from that title.
    const std::vector<std::string> rows = AllRows();
    const auto title = std::find(rows.begin(), rows.end(), " Inside of the House");
    ASSERT_NE(title, rows.end());
    // The three glyphs are code page 437 horizontal lines after translation to UTF-8.
    EXPECT_EQ(title[9], " \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80.T.urn the computer off. No will miss it.");
    EXPECT_EQ(title[13], "  You decide to... [T] :");
    EXPECT_EQ(title[15], " You look around, no one is there. No one knows thet you are there.");
    EXPECT_EQ(SavedPlayer(1).HitPoints(), 1);
  }
}

TEST_F(StoryTest, LoggingOffTheComputerShowsTheHouseAgain) {
  module::SeedRandom(SeedFor([] { return module::RandomBelow(4) == 0; }));
  // L at the house, L at the computer, then the switch at the house drawn again.
  caller.Feed("lLt");
  RunStory(module::HouseMenu);
  const std::string& sent = caller.sent;
  const size_t house = sent.find("Inside of the House");
  const size_t computer = sent.find("On the Computer");
  // Starts one past the first match so that the same title isn't found twice.
  const size_t houseAgain = sent.find("Inside of the House", house + 1);
  ASSERT_NE(house, std::string::npos);
  ASSERT_NE(computer, std::string::npos);
  ASSERT_NE(houseAgain, std::string::npos);
  EXPECT_LT(house, computer);
  EXPECT_LT(computer, houseAgain);
  EXPECT_NE(sent.find("CLICK", houseAgain), std::string::npos);
}

TEST_F(StoryTest, AnnouncementsReturnToTheKitchenAndTheRoadHomeEndsTheVisit) {
  // Two announcements (the second typed over the blank), then Enter for the road home.
  caller.Feed("m\r\rMHi `4there\r\r\r");
  EXPECT_EQ(RunStory(module::KitchenMenu), 0);
  EXPECT_EQ(FileText("LOGNOW.TXT"),
            "  `%Brisko `2has said the following from `#Gorviks World`1:\r\n"
            "  `0 \r\n"
            "                                `5-`%=`5-`%=`5-`%=`5-`2\r\n"
            "  `%Brisko `2has said the following from `#Gorviks World`1:\r\n"
            "  `0Hi `4there" +
                std::string(40, ' ') +
                "\r\n"
                "                                `5-`%=`5-`%=`5-`%=`5-`2\r\n");
  auto& screen = CallerScreen();
  EXPECT_EQ(screen.RowText(3), " The Road back Home");
  EXPECT_EQ(screen.RowText(11), " of the world... \"Gotta be eLiTe like Gorvik!\"");
  EXPECT_EQ(ColourOf("eLiTe", 10), 13);
  size_t kitchens = 0;
  for (size_t at = caller.sent.find("In the kitchen"); at != std::string::npos;
       at = caller.sent.find("In the kitchen", at + 1)) {
    ++kitchens;
  }
  // Once at the start and once after each of the two announcements.
  EXPECT_EQ(kitchens, 3u);
  EXPECT_NE(caller.sent.find("Anouncment posted!"), std::string::npos);
}

TEST_F(StoryTest, TenGlassesOfNothingKeepTheCallerInTheKitchen) {
  // A draw of 2 is outcome 3, nothing, and the closing 3 is outcome 4, illness, which ends the
  // visit. Each glass takes exactly one draw, so eleven values cover eleven glasses.
  std::vector<uint32_t> draws(10, 2);
  draws.push_back(3);
  module::ForceNextDraws(draws);
  // Each glass: D at the menu, a key before the draw and one after it.
  std::string keys;
  for (int i = 0; i < 10; ++i) keys += "d\r\r";
  // The last glass gets only the key before its draw; the prompt after it is answered by
  // RunStory's hook.
  caller.Feed(keys + "d\r");
  RunStory(module::KitchenMenu);
  size_t nothings = 0;
  for (size_t at = caller.sent.find("Nuthing."); at != std::string::npos;
       at = caller.sent.find("Nuthing.", at + 1)) {
    ++nothings;
  }
  EXPECT_EQ(nothings, 10u);
  EXPECT_NE(caller.sent.find("Sick!!!!!"), std::string::npos);
  EXPECT_EQ(SavedPlayer(1).HitPoints(), 1);
}

TEST_F(StoryTest, AMissingWallEndsTheVisitWithTheRecordWrittenBack) {
  fs::remove("wall.dat");
  // Changed in memory only, while the file still says 500, so finding 777 later proves that the
  // exit wrote the record even though the wall couldn't be opened.
  module::Player.SetGold(777);
  EXPECT_EQ(RunStory(module::WriteOnWall), 0);
  EXPECT_FALSE(fs::exists("wall.dat"));
  EXPECT_EQ(caller.sent.find("Vorn Color Codes"), std::string::npos);
  const module::PlayerRecord saved = SavedPlayer(1);
  EXPECT_EQ(saved.Gold(), 777);
  EXPECT_EQ(saved.CleanFlag(), 0);
  EXPECT_TRUE(caller.closed);
}

TEST_F(StoryTest, AWallLineAtTheVisitsEndIsCutBeforeTheRecordIsSaved) {
  {
    std::ofstream wall("wall.dat", std::ios::binary | std::ios::trunc);
    for (int i = 1; i <= 10; ++i) wall << "line " << i << "\r\n";
  }
  caller.Feed("Hi\r");
  EXPECT_EQ(RunStory(module::WriteOnWall), 0);
  const std::string wall = FileText("wall.dat");
  EXPECT_EQ(wall.find("line 1\r\n"), std::string::npos);
  EXPECT_EQ(std::count(wall.begin(), wall.end(), '\n'), 10);
  EXPECT_NE(wall.find("Hi"), std::string::npos);
  EXPECT_TRUE(caller.closed);
}

TEST_F(StoryTest, ReadingTheWallShowsItAndTheMenuGoesOn) {
  // r shows the wall, x answers the wait after it, and l leaves the menu, which is why the menu is
  // expected twice.
  caller.Feed("rxl");
  RunStory(module::ComputerMenu);
  // The first two colours carry no 1 because bold is already on at that point; the change to the
  // dark colour 5 needs the 0 that switches it off.
  EXPECT_NE(caller.sent.find("\r\n\r\n  \x1B[32mSysop \x1B[37m-\"\x1B[0;35mWelcome!\"\r\n"),
            std::string::npos);
  size_t menus = 0;
  for (size_t at = caller.sent.find("On the Computer"); at != std::string::npos;
       at = caller.sent.find("On the Computer", at + 1)) {
    ++menus;
  }
  EXPECT_EQ(menus, 2u);
  // Nothing may be left over: an unread key would mean that a wait was skipped.
  EXPECT_TRUE(caller.incoming.empty());

  Fresh();
  // Must follow Fresh, which writes wall.dat anew.
  fs::remove("wall.dat");
  caller.Feed("R\rL");
  RunStory(module::ComputerMenu);
  EXPECT_NE(caller.sent.find("File wall.dat missing - please inform sysop\r\n"), std::string::npos);
  EXPECT_TRUE(caller.incoming.empty());
}

}  // namespace

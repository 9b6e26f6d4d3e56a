// A local visit as a sysop plays one: vornhost lays out a sample VORN directory and starts
// GORVIK on node 1 in a pseudo-terminal; the screen is read through libvterm.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/files.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyProgram;

constexpr int kRecord = module::PlayerRecord::kSize;
constexpr int kPlayer = 1;  // the sample's player whose name holds colour codes

using testsupport::ReadFile;

// Takes the whole content of PLAYER.DAT, not a path, so a before and an after image can be
// compared without reading the disk again.
int16_t ForestFights(const std::string& players) {
  return testsupport::PlayerRecordIn(players, kPlayer).ForestFights();
}

class VisitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path();
    ASSERT_TRUE(testsupport::LaySampleVorn(dir_));
  }

  PtyOptions Options(std::vector<std::string> args) const {
    PtyOptions options;
    options.path = BuiltProgram("vornhost");
    options.args = std::move(args);
    return options;
  }
  // The three visits share this one command line, so a different outcome can come only from what
  // the directory holds by then.
  PtyOptions Play() const {
    return Options({"play", dir_.string(), "--node", "1", "--player", std::to_string(kPlayer)});
  }

  testsupport::ScratchDir scratch_{"gorvik-e2e-visit"};
  fs::path dir_;
};

TEST_F(VisitEndToEnd, StatusCreditsAndHomeThenOneVisitPerGameDay) {
  const std::string before = ReadFile(dir_ / "PLAYER.DAT");
  // More than two records means that player 1 has neighbours on both sides, so the comparison of
  // the whole file below also shows a write that strays into them.
  ASSERT_GT(before.size(), static_cast<size_t>(2 * kRecord));
  const int16_t fights = ForestFights(before);
  {
    // The block ends the program object before the files are read.
    PtyProgram visit(Play());
    ASSERT_TRUE(visit.WaitForText("You decide to..."));
    EXPECT_TRUE(visit.WaitForText("Welcome to Tellmar Hill"));
    EXPECT_TRUE(visit.WaitForText("Y.our Neat-o Stats."));
    visit.Send("Y");
    ASSERT_TRUE(visit.WaitForText("Your Status EmberKnight"));
    // The fight is already taken off when the status is first shown: a record with 15 fights would
    // read 14 here.
    EXPECT_TRUE(visit.WaitForText("Forest Fights: " + std::to_string(fights - 1)));
    EXPECT_TRUE(visit.WaitForText("Gold in hand : 8,420"));
    EXPECT_TRUE(visit.WaitForText("Hitpoints           : 121 of 140"));
    EXPECT_TRUE(visit.WaitForText("ENTER"));
    visit.Send("\r");
    ASSERT_TRUE(visit.WaitForText("You decide to..."));
    visit.Send("r");
    ASSERT_TRUE(visit.WaitForText("Credits"));
    EXPECT_TRUE(visit.WaitForText("Gorviks World v0.2"));
    EXPECT_TRUE(visit.WaitForText("C++20 compiler"));
    visit.Send("\r");
    ASSERT_TRUE(visit.WaitForText("You decide to..."));
    visit.Send("H");
    ASSERT_TRUE(visit.WaitForText("It's only Gorvik."));
    visit.Send("\r");
    EXPECT_EQ(visit.WaitForExit(), 0) << visit.Dump();
  }
  // The expected file is the old image with two fields of one record changed, so any other byte
  // that the visit touches fails the test.
  std::string expected = before;
  module::PlayerRecord visited = testsupport::PlayerRecordIn(before, kPlayer);
  visited.SetForestFights(static_cast<int16_t>(fights - 1));
  visited.SetCleanFlag(0);
  testsupport::PutPlayerRecord(expected, kPlayer, visited);
  const std::string after = ReadFile(dir_ / "PLAYER.DAT");
  EXPECT_EQ(after, expected);
  const std::string ledger = ReadFile(dir_ / "GORVIK.DAT");
  ASSERT_EQ(ledger.size(), 1322u);
  // The flag drops to 0 for the player who came, while player 0, who did not, still has 1.
  EXPECT_EQ(testsupport::LedgerIn(ledger).VisitFlag(kPlayer), 0);
  EXPECT_EQ(testsupport::LedgerIn(ledger).VisitFlag(0), 1);
  EXPECT_FALSE(fs::exists(dir_ / "TIME.DAX") || fs::exists(dir_ / "GORVIK.DAX"));

  {
    PtyProgram again(Play());
    ASSERT_TRUE(again.WaitForText("You allready played"));
    again.Send("\r");
    EXPECT_EQ(again.WaitForExit(), 0) << again.Dump();
  }
  // Being turned away costs nothing: the file is the same, byte for byte, as after the first
  // visit.
  EXPECT_EQ(ReadFile(dir_ / "PLAYER.DAT"), after);

  // The sample starts on day 40, so 41 is the next one. The temporary stream closes at the end of
  // this statement, which puts the new day on disk before GORVIK starts.
  std::ofstream(dir_ / "TIME.DAT", std::ios::binary | std::ios::trunc) << "  41\r\n";
  {
    PtyProgram nextDay(Play());
    ASSERT_TRUE(nextDay.WaitForText("You decide to..."));
    nextDay.Send("H");
    ASSERT_TRUE(nextDay.WaitForText("It's only Gorvik."));
    nextDay.Send("\r");
    EXPECT_EQ(nextDay.WaitForExit(), 0) << nextDay.Dump();
  }
  // Two visits were let in and each took one fight; the refused one in between took none.
  EXPECT_EQ(ForestFights(ReadFile(dir_ / "PLAYER.DAT")), fights - 2);
}

}  // namespace

// A new player's visit as one is played: vornhost starts GORVIK on node 1 of a sample VORN
// directory in a pseudo-terminal, and the test types at the node's own keyboard and reads its
// screen through libvterm.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/pty_harness.h"
#include "vorn_formats/record.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PlayerRecordAt;
using testsupport::ReadFile;

struct WineOutcome {
  const char* shown;
  const char* news;  // the entry's first line; empty for nothing
};

constexpr WineOutcome kWineOutcomes[] = {
    {"GREAT!! YOU GET 200 EXPERIENCE.", "  `2Osric Vale got `#200`2 of Experience in `%Gorviks World"},
    {"WEALTHY!! WOW!", "  `2Osric Vale got `#"},
    {"Nuthing. Try again", ""},
    {"Sick!!!!! Better head on back to", " `0Osric Vale `2got sick from wine in `%Gorviks World"},
    {"Barff!!!! You lean over the sink", "  `0Osric Vale `2lost two gems while barfing in `%Gorviks World"},
};

class StoryVisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("story");
    root = scratch->Path();
    vorn = root / "vorn";
    ASSERT_TRUE(testsupport::LaySampleVorn(vorn));
    before = PlayerRecordAt(vorn / "PLAYER.DAT", 2);
    wallBefore = ReadFile(vorn / "wall.dat");
  }
  void TearDown() override { scratch.reset(); }

  // Types keys, then waits until the screen holds text and has stopped changing.
  testing::AssertionResult Answer(const std::string& keys, const std::string& text) {
    program->Send(keys);
    auto shown = program->WaitForText(text, 15000);
    if (!shown) return shown;
    return program->WaitForQuiet(150, 15000);
  }
  // The index in kWineOutcomes of the outcome the screen shows, or -1.
  int ShownOutcome() {
    const std::string screen = program->Screen().Text();
    for (size_t i = 0; i < std::size(kWineOutcomes); ++i) {
      if (screen.find(kWineOutcomes[i].shown) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  std::optional<testsupport::ScratchDir> scratch;
  fs::path root, vorn;
  module::PlayerRecord before;
  std::string wallBefore;
  std::unique_ptr<testsupport::PtyProgram> program;
};

TEST_F(StoryVisitTest, HouseComputerKitchenAndWine) {
  testsupport::PtyOptions options;
  options.path = testsupport::BuiltProgram("vornhost");
  options.args = {"play", vorn.string(), "--node", "1", "--player", "2"};
  options.unsetEnv = {"GORVIK_COM1", "GORVIK_COM2", "GORVIK_COM3", "GORVIK_COM4"};
  program = std::make_unique<testsupport::PtyProgram>(options);
  ASSERT_TRUE(program->WaitForText("Welcome to Tellmar Hill", 15000));
  ASSERT_TRUE(program->WaitForQuiet(150, 15000));

  // The house, then the computer: a line on the wall, the wall read, logged off.
  ASSERT_TRUE(Answer("g", "Inside of the House"));
  EXPECT_EQ(program->RowText(12),
            " \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80.T.urn the computer off. No will miss it.");
  ASSERT_TRUE(Answer("l", "On the Computer"));
  ASSERT_TRUE(Answer("w", "Vorn Color Codes are supported"));
  ASSERT_TRUE(Answer("Hello `4wall\r", "On the Computer"));
  ASSERT_TRUE(Answer("r", "The Wall"));
  EXPECT_TRUE(program->WaitForText("Osric Vale           -\"Hello wall", 5000));
  ASSERT_TRUE(Answer("\r", "On the Computer"));
  ASSERT_TRUE(Answer("l", "Inside of the House"));

  // The kitchen: two announcements, then wine until something happens.
  ASSERT_TRUE(Answer("g", "In the kitchen"));
  ASSERT_TRUE(Answer("m", "What would you like to tell all in Vorn?"));
  ASSERT_TRUE(Answer("First news\r", "Anouncment posted!"));
  ASSERT_TRUE(Answer("\r", "In the kitchen"));
  ASSERT_TRUE(Answer("m", "What would you like to tell all in Vorn?"));
  ASSERT_TRUE(Answer("Second news\r", "Anouncment posted!"));
  ASSERT_TRUE(Answer("\r", "In the kitchen"));
  int outcome = -1;
  for (int glass = 0; glass < 40; ++glass) {
    ASSERT_TRUE(Answer("d", "Gorviks Famous home made wine"));
    program->Send("\r");
    for (int waited = 0; waited < 150 && ShownOutcome() < 0; ++waited) program->Pump(100);
    outcome = ShownOutcome();
    ASSERT_GE(outcome, 0) << program->Dump();
    ASSERT_TRUE(program->WaitForQuiet(150, 15000));
    if (outcome != 2) break;
    ASSERT_TRUE(Answer("\r", "In the kitchen"));
  }
  ASSERT_NE(outcome, 2);
  program->Send("\r");
  EXPECT_EQ(program->WaitForExit(15000), 0);

  // The files: both announcements and the outcome in the news, the line on the wall, the
  // record written back.
  const std::string news = ReadFile(vorn / "LOGNOW.TXT");
  const std::string separator = "                                `5-`%=`5-`%=`5-`%=`5-`2\r\n";
  EXPECT_NE(news.find("  `%Osric Vale `2has said the following from `#Gorviks World`1:\r\n  `0First news" +
                      std::string(40, ' ') + "\r\n" + separator),
            std::string::npos);
  EXPECT_NE(news.find("  `%Osric Vale `2has said the following from `#Gorviks World`1:\r\n  `0Second news" +
                      std::string(39, ' ') + "\r\n" + separator),
            std::string::npos);
  EXPECT_NE(news.find(kWineOutcomes[outcome].news), std::string::npos);
  EXPECT_EQ(ReadFile(vorn / "wall.dat"),
            wallBefore + "  `0Osric Vale           `%-\"`5Hello `4wall" + std::string(35, ' ') + "\"\r\n");
  EXPECT_FALSE(fs::exists(vorn / "trim.001"));

  const module::PlayerRecord after = PlayerRecordAt(vorn / "PLAYER.DAT", 2);
  EXPECT_EQ(after.CleanFlag(), 0);
  EXPECT_EQ(after.ForestFights(), before.ForestFights() - 1);
  switch (outcome) {
    case 0: EXPECT_EQ(after.Experience(), before.Experience() + 200); break;
    case 1:
      EXPECT_GE(after.Gold(), before.Gold() + 1);
      EXPECT_LE(after.Gold(), before.Gold() + 20);
      break;
    case 3: EXPECT_EQ(after.HitPoints(), 1); break;
    default: EXPECT_EQ(after.Gems(), before.Gems() - 2); break;
  }
}

}  // namespace

// The module's fixed texts as the caller receives them and as the node's screen shows them:
// whole byte streams, whole rows and the colour of every cell, so that one wrong byte fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door/door_state.h"
#include "module/module.h"
#include "platform/pc/pc.h"
#include "platform/pc/text_screen.h"
#include "platform/program/program_end.h"
#include "tests/module/module_fixture.h"
#include "tests/support/caller_text.h"

namespace {

using testsupport::kClear;
using testsupport::kErase;
using testsupport::kPlainEnter;
using testsupport::kSeparatorText;
using testsupport::Paint;
using testsupport::Row;
using testsupport::Sgr;

using door::DoorState;

// Gives each test known colours on both the caller's and the node's side, and compares screen rows
// by text and by the attribute of each cell.
class ModuleTextTest : public moduletest::VornDirTest {
 protected:
  void SetUp() override {
    VornDirTest::SetUp();
    // Light grey on blue, so cells that a test never writes to can be told from those written on
    // black.
    Colours(7, 1);
  }
  // The colours in force, on both sides, as if set long before.
  static void Colours(uint8_t foreground, uint8_t background) {
    // Both sides are set together: the door state decides which colour bytes are sent, the
    // screen's attribute how the next cells are painted.
    DoorState.CurrentForeground = foreground;
    DoorState.CurrentBackground = background;
    // The low four bits hold the foreground, the next ones the background, and the top bit the
    // blink, which foregrounds from 16 up stand for. Yellow blinking on green is 30 on 2: 14, 0x20
    // and 0x80 give 0xAE. A background above 7 would run into the blink bit.
    platform::Screen().attribute =
        static_cast<uint8_t>(foreground % 16 | background << 4 | (foreground >= 16 ? 0x80 : 0));
  }
  // The attrs must hold 80 entries, one per column, which Paint supplies. Screen columns count
  // from 1 and the vector from 0, hence the minus one.
  static void ExpectRow(int row, const std::string& text, const std::vector<uint8_t>& attrs) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    EXPECT_EQ(platform::Screen().RowText(row), Row(text));
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(platform::Screen().AttrAt(column, row), attrs[static_cast<size_t>(column - 1)])
          << "column " << column;
    }
  }
};

// Every colour code against the bytes the caller gets in each graphics mode, from two colour
// states: light grey on black (no bold, no blink) and yellow on red.
TEST_F(ModuleTextTest, EveryColourCodeInEveryGraphicsMode) {
  // The expected parameters are the shortest change from the colours in force. From 14 on 4, `9
  // stays bold and sends only 34. `1 must drop the bold, which takes a 0, and as that also resets
  // the background, 41 is sent again: 0;34;41. Foregrounds from 16 up are the blinking ones: `y
  // gives 30, which is 14 plus 16, so 1;5;33.
  struct Case {
    const char* code;
    uint8_t fromFore, fromBack;
    const char* params;  // nullptr: nothing is sent in any mode
    uint8_t fore, back;  // the colours in force afterwards
  };
  // clang-format off
  const Case cases[] = {
      {"`1", 7, 0, "34", 1, 0},      {"`2", 7, 0, "32", 2, 0},      {"`3", 7, 0, "36", 3, 0},
      {"`4", 7, 0, "31", 4, 0},      {"`5", 7, 0, "35", 5, 0},      {"`6", 7, 0, "33", 6, 0},
      {"`7", 7, 0, nullptr, 7, 0},   {"`8", 7, 0, "1;30", 8, 0},    {"`9", 7, 0, "1;34", 9, 0},
      {"`0", 7, 0, "1;32", 10, 0},   {"`!", 7, 0, "1;36", 11, 0},   {"`@", 7, 0, "1;31", 12, 0},
      {"`#", 7, 0, "1;35", 13, 0},   {"`$", 7, 0, "1;33", 14, 0},   {"`%", 7, 0, "1;37", 15, 0},
      {"`^", 7, 0, "5;30", 16, 0},   {"`b", 7, 0, "5;31", 20, 0},   {"`y", 7, 0, "1;5;33", 30, 0},
      {"`r0", 7, 0, nullptr, 7, 0},  {"`r1", 7, 0, "44", 7, 1},     {"`r2", 7, 0, "42", 7, 2},
      {"`r3", 7, 0, "46", 7, 3},     {"`r4", 7, 0, "41", 7, 4},     {"`r5", 7, 0, "45", 7, 5},
      {"`r6", 7, 0, "43", 7, 6},     {"`r7", 7, 0, "47", 7, 7},     {"`r8", 7, 0, nullptr, 7, 0},
      {"`r9", 7, 0, nullptr, 7, 0},
      {"`1", 14, 4, "0;34;41", 1, 4}, {"`2", 14, 4, "0;32;41", 2, 4}, {"`3", 14, 4, "0;36;41", 3, 4},
      {"`4", 14, 4, "0;31;41", 4, 4}, {"`5", 14, 4, "0;35;41", 5, 4}, {"`6", 14, 4, "0;33;41", 6, 4},
      {"`7", 14, 4, "0;37;41", 7, 4}, {"`8", 14, 4, "30", 8, 4},      {"`9", 14, 4, "34", 9, 4},
      {"`0", 14, 4, "32", 10, 4},     {"`!", 14, 4, "36", 11, 4},     {"`@", 14, 4, "31", 12, 4},
      {"`#", 14, 4, "35", 13, 4},     {"`$", 14, 4, nullptr, 14, 4},  {"`%", 14, 4, "37", 15, 4},
      {"`^", 14, 4, "0;5;30;41", 16, 4}, {"`b", 14, 4, "0;5;31;41", 20, 4}, {"`y", 14, 4, "5;33", 30, 4},
      {"`r0", 14, 4, "40", 14, 0},    {"`r1", 14, 4, "44", 14, 1},    {"`r4", 14, 4, nullptr, 14, 4},
      {"`r7", 14, 4, "47", 14, 7},    {"`r8", 14, 4, nullptr, 14, 4},
      // Light grey on black is the terminal's reset, whichever way it is reached.
      {"`7", 14, 0, "0m", 7, 0},      {"`r0", 7, 1, "0m", 7, 0},
      // Blinking to blinking, and back to plain.
      {"`b", 16, 0, "31", 20, 0},     {"`y", 20, 0, "1;33", 30, 0},   {"`^", 30, 2, "0;5;30;42", 16, 2},
      {"`$", 30, 0, "0;1;33", 14, 0}, {"`4", 20, 0, "0;31", 4, 0},    {"`%", 16, 3, "0;1;37;46", 15, 3},
      // A background under a blinking foreground keeps the blink.
      {"`r3", 20, 0, "46", 20, 3},    {"`r0", 30, 2, "40", 30, 0},
  };
  // clang-format on
  struct Mode {
    uint8_t graphics;
    bool local;
    bool sends;
  };
  // Modes 0 and 1 send no colour at all, and the last entry shows that a local session sends none
  // even in mode 2.
  const Mode modes[] = {{0, false, false}, {1, false, false}, {2, false, true},
                        {3, false, true},  {5, false, true},  {2, true, false}};
  for (const Mode& m : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << int(m.graphics) << (m.local ? " local" : "") << ", "
                                      << c.code << " from " << int(c.fromFore) << " on " << int(c.fromBack));
      DoorState.GraphicsMode = m.graphics;
      DoorState.LocalMode = m.local;
      // The starting colours are set anew for every code, because the code before has changed
      // them.
      Colours(c.fromFore, c.fromBack);
      line->sent.clear();
      module::WriteCoded(c.code);
      std::string expected;
      if (m.sends && c.params != nullptr) {
        // The "0m" entries stand for the bare reset and are spelled out here instead of going
        // through Sgr.
        expected = std::string(c.params) == "0m" ? "\x1B[0m" : Sgr(c.params);
      }
      EXPECT_EQ(line->sent, expected);
      // Checked in the silent modes too: a code that sends nothing to the caller must still change
      // the colours in force and the node's screen.
      EXPECT_EQ(DoorState.CurrentForeground, c.fore);
      EXPECT_EQ(DoorState.CurrentBackground, c.back);
      // The same packing as in Colours, written for the expected result: `y on red is 30 on 4, so
      // 14, 0x40 and 0x80 give 0xCE.
      const uint8_t attr = static_cast<uint8_t>(c.fore % 16 | c.back << 4 | (c.fore >= 16 ? 0x80 : 0));
      EXPECT_EQ(platform::Screen().attribute, attr);
    }
  }
}

// Unlike the colour codes, the clear code sends its bytes even in modes 0 and 1. The "x" must
// vanish from row 1, and the two line ends after the clear put "y" on row 3.
TEST_F(ModuleTextTest, ClearCodeClearsInEveryModeAndLeavesTwoLines) {
  for (uint8_t mode : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(int(mode));
    DoorState.GraphicsMode = mode;
    line->sent.clear();
    module::WriteCoded("x`cy");
    EXPECT_EQ(line->sent, "x" + kClear + "y");
    EXPECT_EQ(platform::Screen().RowText(1), Row(""));
    EXPECT_EQ(platform::Screen().RowText(3), Row("y"));
  }
}

// The ENTER prompt in each graphics mode and for a RIP caller: written in blue, erased where
// it stood except in plain text (mode 1), the colour in force put back, one key taken.
TEST_F(ModuleTextTest, PausePromptInEveryMode) {
  // The prompt as sent from a plain colour: blue needs no reset, ENTER adds bold, and the closing
  // byte needs a 0 to lose the bold again.
  const std::string enter = Sgr("34") + "\xFA" + Sgr("1;34") + "ENTER" + Sgr("0;34") + "\xFA";
  struct Case {
    const char* name;
    uint8_t mode;
    bool rip;
    std::string sent;
    int cursorColumn;  // where the next text goes
  };
  // The prompt starts at column 4, behind "abc". Where it is erased the cursor returns there; in
  // mode 1 the line ends instead and the cursor goes to column 1. The closing 32 puts green back
  // and appears only in the modes that send colours. The erase itself is sent in mode 0 as well.
  const Case cases[] = {
      {"mode 0", 0, false, kPlainEnter + kErase, 4},
      {"mode 1", 1, false, kPlainEnter + "\r\n", 1},
      {"mode 2", 2, false, enter + kErase + Sgr("32"), 4},
      {"mode 3", 3, false, enter + kErase + Sgr("32"), 4},
      {"mode 5", 5, false, enter + kErase + Sgr("32"), 4},
      {"RIP in mode 5", 5, true, Sgr("34") + "<CLICK>" + kErase + Sgr("32"), 4},
      {"RIP in mode 2", 2, true, Sgr("34") + "<CLICK>" + kErase + Sgr("32"), 4},
      {"RIP in mode 1", 1, true, "<CLICK>\r\n", 1},
      {"RIP in mode 0", 0, true, "<CLICK>" + kErase, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ThePc().screen = platform::TextScreen();
    DoorState.GraphicsMode = c.mode;
    DoorState.RipMode = c.rip;
    // This has to follow the new screen, since it sets that screen's attribute.
    Colours(2, 0);
    module::WriteCoded("abc");
    // Cleared after "abc" is written, so only the prompt's own bytes are compared.
    line->sent.clear();
    keyboard.Type("qz");
    module::PausePrompt();
    EXPECT_EQ(line->sent, c.sent);
    EXPECT_EQ(keyboard.keys.size(), 1u);  // one key taken, the next one left
    // The key left over must go, or the next case would start with three keys waiting and the
    // count of one left would be wrong.
    keyboard.keys.clear();
    EXPECT_EQ(DoorState.CurrentForeground, 2);
    EXPECT_EQ(platform::Screen().attribute, 0x02);
    const std::string shown = c.rip ? "<CLICK>" : kPlainEnter;
    auto& s = platform::Screen();
    if (c.mode == 1) {
      // The prompt stays, blue with a light blue ENTER, and the line ends.
      EXPECT_EQ(s.RowText(1), Row("abc" + shown));
      // The node's screen is coloured although mode 1 sends the caller no colours. Column 4 holds
      // the opening byte, 5 to 9 ENTER and 10 the closing byte. "<CLICK>" fills the same seven
      // columns, all in plain blue.
      EXPECT_EQ(s.AttrAt(4, 1), 0x01);
      EXPECT_EQ(s.AttrAt(5, 1), c.rip ? 0x01 : 0x09);
      EXPECT_EQ(s.AttrAt(10, 1), 0x01);
      EXPECT_EQ(s.CursorRow(), 2);
    } else {
      EXPECT_EQ(s.RowText(1), Row("abc"));
      EXPECT_EQ(s.CursorRow(), 1);
    }
    EXPECT_EQ(s.CursorColumn(), c.cursorColumn);
  }
}

// One status screen: the numbers to store and the texts they must appear as, written out by hand
// so that the expected side does no formatting of its own. The cases are filled in by position.
// There is one shown text fewer than there are numbers, because hit points and their maximum share
// one, such as "1 of 25".
struct StatusCase {
  const char* name;
  int32_t experience, gold, bank;
  int16_t level, hitPoints, maxHitPoints, forestFights, playerFights, attack, defence, charm, gems;
  const char* weapon;  // as stored, colour codes and all
  const char* armour;
  // As shown: the numbers, and the weapon's and the armour's shown texts.
  const char *shownExperience, *shownGold, *shownBank, *shownLevel, *shownHitPoints, *shownForest,
      *shownPlayerFights, *shownAttack, *shownDefence, *shownCharm, *shownGems;
};

module::PlayerRecord StatusRecord(const StatusCase& c) {
  module::PlayerRecord p;
  for (auto& b : p.bytes) b = 0xA5;
  p.SetName("Brisko");
  p.SetHitPoints(c.hitPoints);
  p.SetMaxHitPoints(c.maxHitPoints);
  p.SetWeapon(c.weapon);
  p.SetForestFights(c.forestFights);
  p.SetPlayerFights(c.playerFights);
  p.SetGold(c.gold);
  p.SetBank(c.bank);
  p.SetDefence(c.defence);
  p.SetAttack(c.attack);
  p.SetCharm(c.charm);
  p.SetLevel(c.level);
  p.SetArmour(c.armour);
  p.SetGems(c.gems);
  p.SetExperience(c.experience);
  return p;
}

// The status screen, every row and column, with the largest and the smallest numbers, negative
// gems and colour codes in the weapon's name (which stop at the next label).
TEST_F(ModuleTextTest, StatusScreenEveryRowColumnAndColour) {
  // clang-format off
  const StatusCase cases[] = {
      {"largest numbers", 2147483647, 2147483647, 2147483646, 32767, 32767, 32766, 32767, 32765, 32764,
       32763, 32762, 32761, "`4Blade`!X", "Tin can",
       "2,147,483,647", "2,147,483,647", "2,147,483,646", "32,767", "32,767 of 32,766", "32,767",
       "32,765", "32,764", "32,763", "32,762", "32,761"},
      {"smallest numbers", -2147483647 - 1, -2147483647, -1000, -32768, -32767, -32766, -32765, -1, -999,
       -1000, -9999, -2, "`4Blade`!X", "Tin can",
       "-2,147,483,648", "-2,147,483,647", "-1,000", "-32,768", "-32,767 of -32,766", "-32,765",
       "-1", "-999", "-1,000", "-9,999", "-2"},
      {"small and zero", 0, 999, 1000, 1, 1, 25, 0, 3, 10, 100, 0, -1234, "`4Blade`!X", "Tin can",
       "0", "999", "1,000", "1", "1 of 25", "0", "3", "10", "100", "0", "-1,234"},
  };
  // clang-format on
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ThePc().screen = platform::TextScreen();
    DoorState.GraphicsMode = 2;
    Colours(7, 1);
    module::Player = StatusRecord(c);
    line->sent.clear();
    // The key for the ENTER prompt that ends the screen; it has to be waiting before the call.
    keyboard.Type("\r");
    module::StatusScreen();

    // No bold parameter is needed in these two. The title has already turned bold on, and the
    // weapon's last code turns it on again before the next label, so 32 and 37 come out as light
    // green and white.
    const std::string green = Sgr("32"), white = Sgr("37");
    // Each half starts with a cursor move, to column 2 on the left and column 34 on the right. The
    // lineEnd flag is there because the Level field alone is sent without a line end; the move
    // that follows makes this invisible on the screen.
    const auto left = [&](int row, const char* label, const std::string& value, bool lineEnd) {
      return "\x1B[" + std::to_string(row) + ";2f" + green + label + white + value + (lineEnd ? "\r\n" : "");
    };
    const auto right = [&](int row, const char* label, const std::string& value) {
      return "\x1B[" + std::to_string(row) + ";34f" + green + label + white + value + "\r\n";
    };
    // Red after white has to drop the bold, hence the 0. The background is black by then, so none
    // is sent again. Light cyan then adds the bold back.
    const std::string weapon = Sgr("0;31") + "Blade" + Sgr("1;36") + "X";
    // clang-format off
    const std::string expected =
        kClear + " " + Sgr("1;37") + "Your Status Brisko\r\n" + Sgr("30") + kSeparatorText + "\r\n" +
        "\x1B[6;2f" + Sgr("40") + Sgr("32") + "Experience   : " + white + c.shownExperience + "\r\n" +
        left(7, "Level        : ", c.shownLevel, false) +
        right(7, "Hitpoints           : ", c.shownHitPoints) +
        left(8, "Forest Fights: ", c.shownForest, true) +
        right(8, "Player Fights Left  : ", c.shownPlayerFights) +
        left(9, "Gold in hand : ", c.shownGold, true) +
        right(9, "Gold in bank        : ", c.shownBank) +
        "\x1B[10;2f" + green + "Weapon       : " + white + weapon + "\r\n" +
        "\x1B[10;34f" + green + "Attack Strength     : " + white + c.shownAttack + "\r\n" +
        left(11, "Armor        : ", "Tin can", true) +
        right(11, "Defense Strength    : ", c.shownDefence) +
        left(12, "Charm        : ", c.shownCharm, true) +
        right(12, "Gems                : ", c.shownGems) + "\r\n" +
        Sgr("0;34") + "\xFA" + Sgr("1;34") + "ENTER" + Sgr("0;34") + "\xFA" + kErase + Sgr("1;37");
    // clang-format on
    EXPECT_EQ(line->sent, expected);

    // The node's screen: cleared grey on blue, the labels light green on black, values white.
    const uint8_t cleared = 0x17, label = 0x0A, value = 0x0F;
    const auto size = [](const std::string& s) { return static_cast<int>(s.size()); };
    // Pads the left half to 33 columns, so the right label starts at column 34, where the cursor
    // move puts it.
    const auto two = [&](const char* l, const std::string& lv, const char* r, const std::string& rv) {
      std::string text = " " + std::string(l) + lv;
      text.resize(33, ' ');
      return text + r + rv;
    };
    // One blank and a 15-column label make the 16 taken off here. The cells between the left value
    // and column 34 are jumped over, not written, so they keep the cleared colour: for "32,767"
    // that is 33 - 16 - 6 = 11 cells.
    const auto twoPaint = [&](const std::string& lv, const std::string& rv) {
      return Paint({{1, cleared},
                    {15, label},
                    {size(lv), value},
                    {33 - 16 - size(lv), cleared},
                    {22, label},
                    {size(rv), value}},
                   cleared);
    };
    ExpectRow(1, "", Paint({}, cleared));
    ExpectRow(2, "", Paint({}, cleared));
    ExpectRow(3, " Your Status Brisko", Paint({{1, cleared}, {18, 0x1F}}, cleared));
    // The title and the separator are written before the background turns black at the first
    // label, so both are still on blue: 0x1F is white and 0x18 dark grey.
    ExpectRow(4, kSeparatorText, Paint({{59, 0x18}}, cleared));
    ExpectRow(5, "", Paint({}, cleared));
    ExpectRow(6, std::string(" Experience   : ") + c.shownExperience,
              Paint({{1, cleared}, {15, label}, {size(c.shownExperience), value}}, cleared));
    ExpectRow(7, two("Level        : ", c.shownLevel, "Hitpoints           : ", c.shownHitPoints),
              twoPaint(c.shownLevel, c.shownHitPoints));
    ExpectRow(8, two("Forest Fights: ", c.shownForest, "Player Fights Left  : ", c.shownPlayerFights),
              twoPaint(c.shownForest, c.shownPlayerFights));
    ExpectRow(9, two("Gold in hand : ", c.shownGold, "Gold in bank        : ", c.shownBank),
              twoPaint(c.shownGold, c.shownBank));
    // The colour codes take no columns: the stored "`4Blade`!X" shows as six characters, five red
    // and one light cyan. The Attack label after it is light green again, so the weapon's colours
    // do not leak.
    ExpectRow(10, two("Weapon       : ", "BladeX", "Attack Strength     : ", c.shownAttack),
              Paint({{1, cleared},
                     {15, label},
                     {5, 0x04},
                     {1, 0x0B},
                     {33 - 16 - 6, cleared},
                     {22, label},
                     {size(c.shownAttack), value}},
                    cleared));
    ExpectRow(11, two("Armor        : ", "Tin can", "Defense Strength    : ", c.shownDefence),
              twoPaint("Tin can", c.shownDefence));
    ExpectRow(12, two("Charm        : ", c.shownCharm, "Gems                : ", c.shownGems),
              twoPaint(c.shownCharm, c.shownGems));
    // The Gems line ends row 12 and one more line end skips this row, which puts the prompt on row
    // 14.
    ExpectRow(13, "", Paint({}, cleared));
    // The prompt's place, blanked in its blue.
    ExpectRow(14, "", Paint({{7, 0x01}}, cleared));
    // Nothing may be written below the prompt, so these rows are still as the clear left them.
    for (int row = 15; row <= 24; ++row) ExpectRow(row, "", Paint({}, cleared));
  }
}

// The credits: fixed rows whole, the free wording in its colours, the frame cell by cell.
TEST_F(ModuleTextTest, CreditsScreenCellByCell) {
  DoorState.GraphicsMode = 2;
  // White on black here, so cleared cells are 0x0F and the first colour change, to light green,
  // needs no bold parameter.
  Colours(15, 0);
  keyboard.Type("\r");
  module::CreditsScreen();
  auto& s = platform::Screen();
  const uint8_t cleared = 0x0F;
  ExpectRow(1, "", Paint({}, cleared));
  ExpectRow(2, "", Paint({}, cleared));
  // The blank in front is light green because its colour code comes before it; the word then
  // switches to white.
  ExpectRow(3, " Credits", Paint({{1, 0x0A}, {7, 0x0F}}, cleared));
  ExpectRow(4, kSeparatorText, Paint({{59, 0x08}}, cleared));
  ExpectRow(5, "", Paint({}, cleared));
  // The first blank is still in the separator's dark grey, since no code comes before it. The six
  // strokes at the end go in pairs from dark grey through magenta to light magenta.
  ExpectRow(6, " \xFE Gorviks World v0.2\xE1 \xC4\xC4\xC4\xC4\xC4\xC4",
            Paint({{1, 0x08}, {1, 0x05}, {15, 0x08}, {6, 0x0F}, {2, 0x08}, {2, 0x05}, {2, 0x0D}}, cleared));
  // The author's line in magenta and the tool's in cyan: words of the module's own, every cell
  // written in that colour, within the row.
  for (const auto& [row, colour] : {std::pair{7, 0x05}, std::pair{8, 0x03}}) {
    SCOPED_TRACE(row);
    const std::string text = s.RowText(row);
    const size_t end = text.find_last_not_of(' ');
    // A blank row has to stop the test here, because end is used as the loop's limit below.
    ASSERT_NE(end, std::string::npos);
    // Positions count from 0, so the last character stands in column 79 at most and the text
    // cannot wrap into the next row.
    EXPECT_LT(end, 79u);
    for (size_t column = text.find_first_not_of(' '); column <= end; ++column) {
      EXPECT_EQ(s.AttrAt(static_cast<int>(column) + 1, row), colour) << column + 1;
    }
  }
  ExpectRow(9, "", Paint({}, cleared));
  // The bracket: a light cyan corner and stroke and the blank after them, the words in cyan.
  for (const auto& [row, corner] : {std::pair{10, '\xDA'}, std::pair{11, '\xC0'}}) {
    SCOPED_TRACE(row);
    const std::string text = s.RowText(row);
    EXPECT_EQ(text.substr(0, 4), std::string(" ") + corner + "\xC4 ");
    EXPECT_EQ(s.AttrAt(1, row), 0x03);  // the cyan of the line before, or of the words
    // The corner, the stroke and the blank share one colour code, so all three cells carry light
    // cyan.
    for (int column = 2; column <= 4; ++column) EXPECT_EQ(s.AttrAt(column, row), 0x0B) << column;
    const size_t end = text.find_last_not_of(' ');
    ASSERT_GT(end, 4u);
    EXPECT_LT(end, 79u);
    // Position 4 in the text is column 5 on the screen, the first cell behind the frame.
    for (size_t column = 4; column <= end; ++column) {
      EXPECT_EQ(s.AttrAt(static_cast<int>(column) + 1, row), 0x03) << column + 1;
    }
  }
  ExpectRow(12, "", Paint({}, cleared));
  ExpectRow(13, "", Paint({{7, 0x01}}, cleared));
  // The fixed texts as the caller gets them.
  const std::string& sent = line->sent;
  // The opening is compared as one block up to the end of the title line; the free wording after
  // it is left out, so it can change without touching this test.
  const std::string head = kClear + Sgr("32") + " " + Sgr("37") + "Credits\r\n" + Sgr("30") + kSeparatorText +
                           "\r\n\r\n " + Sgr("0;35") + "\xFE" + Sgr("1;30") + " Gorviks World " + Sgr("37") +
                           "v0.2\xE1 " + Sgr("30") + "\xC4\xC4" + Sgr("0;35") + "\xC4\xC4" + Sgr("1;35") +
                           "\xC4\xC4\r\n";
  EXPECT_EQ(sent.substr(0, head.size()), head);
  // The upper bracket line follows an empty row, hence two line ends in front, while the lower one
  // follows directly with one. Both go to bold cyan for the frame and need a 0 to return to plain
  // cyan for the words.
  EXPECT_NE(sent.find("\r\n\r\n " + Sgr("1;36") + "\xDA\xC4 " + Sgr("0;36")), std::string::npos);
  EXPECT_NE(sent.find("\r\n " + Sgr("1;36") + "\xC0\xC4 " + Sgr("0;36")), std::string::npos);
  // The last words are plain cyan, so the blue of the prompt needs no 0, unlike on the status
  // screen, where it follows bold white. The final 36 puts the cyan back.
  const std::string tail =
      "\r\n\r\n" + Sgr("34") + "\xFA" + Sgr("1;34") + "ENTER" + Sgr("0;34") + "\xFA" + kErase + Sgr("36");
  // Must stop the test if too little was sent, since the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
}

// The record's failure lines, whole and alone on their lines, in the colours in force.
TEST_F(ModuleTextTest, PlayerFileFailuresSayExactlyThis) {
  struct Case {
    const char* name;
    bool fileThere;
    bool save;
    int16_t player;
    std::string sent;
  };
  // Records count from 0, so in a file of two, player 2 starts exactly at the end and player 3
  // lies beyond it. A save past the end fails with the same words as a load instead of making the
  // file longer. Only the missing file on a load is reported in colour; the other lines carry no
  // codes.
  const Case cases[] = {
      {"load, no file", false, false, 1,
       "\r\n  " + Sgr("5;31") + "** " + Sgr("0;1;37") + "ERROR!  Can't open player.dat file, man. " +
           Sgr("0;5;31") + "**\r\n"},
      {"save, no file", false, true, 1, "PLAYER.DAT not found!\r\nHalting!\r\n"},
      {"load past the end", true, false, 2, "An error occurred reading PLAYER.DAT!\r\nHalting!!!\r\n"},
      {"save past the end", true, true, 3, "An error occurred reading PLAYER.DAT!\r\nHalting!!!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fileThere) {
      // Exactly two records, so 0 and 1 are the only players the file holds.
      moduletest::WriteFile("PLAYER.DAT", std::string(2 * module::PlayerRecord::kSize, 'p'));
    } else {
      std::filesystem::remove("PLAYER.DAT");
    }
    DoorState.GraphicsMode = 2;
    // Plain green on black fixes the colour bytes expected: blinking red follows without a reset,
    // while the white after it needs the 0 to stop the blink.
    Colours(2, 0);
    line->sent.clear();
    // The failure ends the program from inside the call, and RunProgram turns that into a return
    // value. It is 0 here just as after a load that works, so the text sent is what tells the
    // cases apart.
    EXPECT_EQ(
        platform::RunProgram([&] { c.save ? module::SavePlayer(c.player) : module::LoadPlayer(c.player); }),
        0);
    EXPECT_EQ(line->sent, c.sent);
  }
}

}  // namespace

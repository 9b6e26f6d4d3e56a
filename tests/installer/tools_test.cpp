/*
 * Drives the installer's input helpers with scripted keystrokes and checks the value returned, the
 * cells left on the screen and the two settings that outlive a call, MenuSelection and InsertMode.
 * The table tests reset the machine for each case, set the shared setting, queue the keys and only
 * then make the call through Run. Run gives 0 when the helper returns by itself and kOutOfKeys
 * when it still wants a key after the script is used up; some tests end a script early on purpose
 * to look at the screen in mid-input. The directory helper is tested on plain strings, without
 * screen or keyboard.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/pc/pc.h"
#include "tests/installer/installer_fixture.h"

namespace installertest {
namespace {

using ToolsTest = InstallerTest;

// These values overlap with ordinary characters (72 is also 'H'), so a scan code is only
// meaningful together with the extended flag kept in Keys.
constexpr uint8_t kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79, kPgUp = 73,
                  kPgDn = 81, kIns = 82, kDel = 83, kF1 = 59;

// A key sequence: characters, and extended keys given by their scan codes.
struct Keys {
  std::vector<std::pair<bool, uint8_t>> keys;  // (extended, value)
  // Returning the object lets text and extended keys alternate in one expression:
  // K().Ext(kRight)("X\r") is Right, X, Enter.
  Keys& operator()(std::string_view text) {
    for (char c : text) keys.emplace_back(false, static_cast<uint8_t>(c));
    return *this;
  }
  Keys& Ext(uint8_t scan) {
    keys.emplace_back(true, scan);
    return *this;
  }
  // Appends in order to whatever the keyboard already holds, so any reset has to come before this
  // call.
  void TypeInto(FakeKeyboard& keyboard) const {
    for (auto [extended, value] : keys) {
      if (extended) {
        keyboard.TypeExtended(value);
      } else {
        keyboard.keys.push_back(value);
      }
    }
  }
};

Keys K(std::string_view text = "") { return Keys{}(text); }

TEST_F(ToolsTest, SelectMenuKeyPicksLettersMovesAndWraps) {
  struct Case {
    const char* name;
    Keys keys;
    // Counts from 1: with "IUQ", selection 2 and Enter give 'U'. Picking a letter directly leaves
    // it alone, so 'U' typed at selection 1 still ends with 1.
    int16_t selectionBefore;
    // 0 keeps the current selection; another value replaces it before the first key is read.
    uint8_t preset;
    char expected;
    int16_t selectionAfter;
  };
  const std::vector<Case> cases = {
      {"a letter of the menu", K("U"), 1, 0, 'U', 1},
      {"letters are upper-cased", K("q"), 1, 0, 'Q', 1},
      {"Enter takes the marked line", K("\r"), 2, 0, 'U', 2},
      {"space takes the marked line", K(" "), 3, 0, 'Q', 3},
      {"Esc", K("\x1B"), 2, 0, '\x1B', 2},
      {"Up on the first line goes to the last", K().Ext(kUp)("\r"), 1, 0, 'Q', 3},
      {"Down on the last line goes to the first", K().Ext(kDown)("\r"), 3, 0, 'I', 1},
      {"Down twice", K().Ext(kDown).Ext(kDown)("\r"), 1, 0, 'Q', 3},
      {"other keys are ignored", K("x7\t").Ext(kF1).Ext(kLeft)("\r"), 2, 0, 'U', 2},
      {"a preset sets the selection first", K("\r"), 1, 2, 'U', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetPc();
    installer::MenuSelection = c.selectionBefore;
    c.keys.TypeInto(keyboard());
    char got = 0;
    // A result of 0 also proves that the last key of the script ended the menu.
    EXPECT_EQ(Run([&] { got = installer::SelectMenuKey("IUQ", 3, 5, c.preset); }), 0);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(installer::MenuSelection, c.selectionAfter);
    // Three letters starting at row 5 occupy rows 5 to 7, and none may keep the marker after the
    // return.
    for (int row = 5; row <= 7; ++row)
      EXPECT_EQ(platform::Screen().CharAt(3, row), ' ') << "marker left on row " << row;
  }
}

TEST_F(ToolsTest, SelectMenuKeyDrawsTheMarkerOnTheSelectedLine) {
  installer::MenuSelection = 1;
  keyboard().TypeExtended(kDown);
  // No choosing key follows Down, so the call stops while waiting and the marker is still drawn:
  // selection 2 is row 5 + 2 - 1 = 6.
  EXPECT_EQ(Run([] { installer::SelectMenuKey("IUQ", 3, 5, 0); }), FakeKeyboard::kOutOfKeys);
  EXPECT_EQ(platform::Screen().CharAt(3, 6), 0xEC);
  EXPECT_EQ(platform::Screen().CharAt(3, 5), ' ');
  EXPECT_EQ(platform::Screen().CharAt(3, 7), ' ');
}

TEST_F(ToolsTest, EditFieldByItsKeys) {
  struct Case {
    const char* name;
    std::string initial;
    Keys keys;
    bool insertBefore;
    std::string expected;
    bool insertAfter;
  };
  // A character or Backspace as the first key turns the field into ten blanks, and inserting then
  // pushes blanks off the end. The length stays ten: "xy" is followed by eight blanks, "z" by
  // nine.
  const std::string blanks8(8, ' ');
  // An extended key pressed first, even an ignored F1, keeps the proposal for editing with the
  // cursor on its first character, so Right and then X make "aXbc". Enter returns the edited text,
  // cut to the field's width; Esc returns the proposal as passed in, uncut.
  const std::vector<Case> cases = {
      {"Enter keeps the proposal", "C:\\VORN\\", K("\r"), true, "C:\\VORN\\", true},
      {"Esc gives back the proposal", "abc", K("xy\x1B"), true, "abc", true},
      {"a first character replaces the whole text", "abc", K("z\r"), true, "z" + blanks8 + " ", true},
      {"typed characters push blanks out", "abc", K("xy\r"), true, "xy" + blanks8, true},
      {"Backspace first empties the field", "abc", K("\b\r"), true, std::string(10, ' '), true},
      {"Left first allows editing at the start", "abc", K().Ext(kLeft)("X\r"), true, "Xabc", true},
      {"Right first then a character", "abc", K().Ext(kRight)("X\r"), true, "aXbc", true},
      {"Right stops at the end of the text", "abc",
       K().Ext(kRight).Ext(kRight).Ext(kRight).Ext(kRight)("X\r"), true, "abcX", true},
      {"End then Home", "abc", K().Ext(kEnd).Ext(kHome)("Z\r"), true, "Zabc", true},
      {"PgDn and PgUp act as End and Home", "abc", K().Ext(kPgDn)("1").Ext(kPgUp)("2\r"), true, "2abc1",
       true},
      {"End then Left", "abc", K().Ext(kEnd).Ext(kLeft)("X\r"), true, "abXc", true},
      {"Backspace deletes before the cursor", "abc", K().Ext(kEnd)("\b\r"), true, "ab", true},
      {"Backspace at the start does nothing", "abc", K().Ext(kHome)("\b\r"), true, "abc", true},
      {"Del deletes under the cursor", "abc", K().Ext(kRight).Ext(kDel)("\r"), true, "ac", true},
      {"Del at the end does nothing", "abc", K().Ext(kEnd).Ext(kDel)("\r"), true, "abc", true},
      {"Ins switches to overwrite", "abc", K().Ext(kIns)("X\r"), true, "Xbc", false},
      {"overwrite appends at the end", "abc", K().Ext(kIns).Ext(kEnd)("de\r"), true, "abcde", false},
      {"Ins switches back to insert", "abc", K().Ext(kIns)("X\r"), false, "Xabc", true},
      {"other extended keys are ignored", "abc", K().Ext(kF1).Ext(kUp)("X\r"), true, "Xabc", true},
      {"a full field loses its last character", "abcdefghij", K().Ext(kEnd)("k\r"), true, "abcdefghik", true},
      {"overwrite on a full field replaces the last", "abcdefghij", K().Ext(kIns).Ext(kEnd)("k\r"), true,
       "abcdefghik", false},
      {"a long proposal is cut", "abcdefghijklm", K("\r"), true, "abcdefghij", true},
      {"Esc gives back a long proposal whole", "abcdefghijklm", K().Ext(kEnd)("\x1B"), true, "abcdefghijklm",
       true},
      {"control characters are inserted", "abc", K().Ext(kRight)("\x01\r"), true,
       "a\x01"
       "bc",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetPc();
    installer::InsertMode = c.insertBefore;
    c.keys.TypeInto(keyboard());
    std::string got;
    // Column 5, row 3, ten characters wide, background 5 and foreground 15.
    EXPECT_EQ(Run([&] { got = installer::EditField(c.initial, 5, 3, 10, 5, 15); }), 0);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(installer::InsertMode, c.insertAfter);
  }
}

TEST_F(ToolsTest, EditFieldColoursItsFieldAndLeavesThePlainText) {
  platform::TextScreen& s = platform::Screen();
  // Gives the cells outside the field a colour of their own, so that column 10 can show where the
  // field stops.
  s.attribute = 0x07;
  keyboard().TypeExtended(kEnd);
  keyboard().Type("d");
  // Out of keys while editing: the field as it stands.
  EXPECT_EQ(Run([] { installer::EditField("abc", 5, 3, 4, 5, 15); }), FakeKeyboard::kOutOfKeys);
  EXPECT_EQ(Row(3), "    abcd");
  // A width of 4 colours five cells, 5 to 9: the extra one holds the cursor behind a full text.
  for (int column = 5; column <= 9; ++column) EXPECT_EQ(s.AttrAt(column, 3), 0x5F) << column;
  EXPECT_EQ(s.AttrAt(10, 3), 0x07);
  EXPECT_EQ(s.WhereX(), 9);
  EXPECT_EQ(s.cursorShape, platform::CursorShape::Underline);

  ResetPc();
  // Overwriting makes the two typed characters replace "ab", which leaves a colour code in front
  // of the "c".
  keyboard().TypeExtended(kIns);
  keyboard().Type("`2\r");
  std::string got;
  EXPECT_EQ(Run([&] { got = installer::EditField("abc", 5, 3, 4, 5, 15); }), 0);
  // The code stays in the returned text although it takes up no cell on the screen.
  EXPECT_EQ(got, "`2c");
  // The final text goes through the colour-code writer on black, blanks up to the field's end.
  EXPECT_EQ(Row(3), "    c");
  EXPECT_EQ(s.AttrAt(5, 3), 0x02);
  for (int column = 6; column <= 9; ++column) EXPECT_EQ(s.AttrAt(column, 3), 0x02) << column;
  // Just behind the five cells: 5 + 4 + 1.
  EXPECT_EQ(s.WhereX(), 10);
  EXPECT_EQ(s.cursorShape, platform::CursorShape::Hidden);
}

TEST_F(ToolsTest, EditFieldStartsAtTheCursorForColumnOrRowZero) {
  platform::Screen().GotoXY(14, 12);
  keyboard().Type("\r");
  EXPECT_EQ(Run([] { installer::EditField("C:\\VORN\\", 0, 0, 60, 5, 15); }), 0);
  EXPECT_EQ(Row(12), std::string(13, ' ') + "C:\\VORN\\");
  // The field of 60 takes 61 cells here too, counted from the cursor's column.
  EXPECT_EQ(platform::Screen().WhereX(), 14 + 61);
}

TEST_F(ToolsTest, InstallerPauseErasesItsPrompt) {
  platform::Screen().GotoXY(1, 4);
  keyboard().TypeExtended(kF1);
  // The second key stays queued, and the count at the end uses it to show how much the pause
  // consumed.
  keyboard().Type("x");
  EXPECT_EQ(Run([] { installer::InstallerPause(); }), 0);
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(platform::Screen().WhereX(), 1);
  // The whole extended key was taken.
  EXPECT_EQ(keyboard().keys.size(), 1u);
}

TEST_F(ToolsTest, InstallerDirectoryFromTheProgramPath) {
  struct Case {
    const char* name;
    const char* path;
    const char* expected;
  };
  // Nine characters, the length of "GWCFG.EXE", are cut off whatever the name is, and a separator
  // is added if none is left at the end. "C:GWCFG.EXE" leaves "C:" and gains a backslash;
  // "/opt/gw/gwcfg" leaves "/opt" and gains a slash.
  const Case cases[] = {
      {"Linux path", "/srv/door/gorvik/GWCFG.EXE", "/srv/door/gorvik/"},
      {"DOS path", "C:\\VORN\\GORVIK\\GWCFG.EXE", "C:\\VORN\\GORVIK\\"},
      {"root of a drive", "C:\\GWCFG.EXE", "C:\\"},
      {"a drive and the name only", "C:GWCFG.EXE", "C:\\"},
      {"a shorter name still loses nine characters", "/opt/gw/gwcfg", "/opt/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer::DirectoryOfProgram(c.path), c.expected);
  }
}

}  // namespace
}  // namespace installertest

#include "door/editor.h"

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;

class EditorTest : public testsupport::DoorConsoleTest {
 protected:
  void SetUp() override {
    DoorConsoleTest::SetUp();
    // Colours 7 on 0 make attribute 0x07, which later checks expect in cells whose colours the
    // field must leave alone.
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 0;
  }
  // Rows count from 1 but the string counts from 0, so screen column 10 is index 9.
  std::string Row(int row) { return platform::Screen().RowText(row); }
};

struct EditCase {
  const char* name;
  std::string initial;
  int length;
  bool insertMode;
  // With "abcd" and the keys ESC K, 0x13, 0x04, 0x04, ESC M, ESC K, the cursor stays on cell 1,
  // goes to 3, on to 4 and back to 3. X is inserted there, giving "abXcd"; 0x14 switches to
  // overwriting and Y replaces the c: "abXYd".
  std::string remote;          // the caller's keys
  // In the local case two rights reach the c of "abc", Insert switches to overwriting and Z
  // replaces it. Two lefts then reach the b, which Y replaces: "aYZ".
  std::vector<uint8_t> local;  // the local keyboard's codes (0 and a scan code for extended keys)
  // A character as the first key wipes the field to blanks, so the result has the full length:
  // "ab" in 45 cells returns with 43 blanks. Text kept by a first movement key is not padded,
  // hence "aZbc" from a field of 10.
  std::string result;
  bool insertModeAfter;
};

// The field starts at column 10 of row 3 in every case.
TEST_F(EditorTest, KeysEditTheTextAsTheEditorDefines) {
  // clang-format off
  const EditCase cases[] = {
      {"first key wipes the starting text", "Enter Message Here", 45, true, "ab\r", {},
       "ab" + std::string(43, ' '), true},
      {"enter first returns the starting text cut to the field", "Hello World", 5, true, "\r", {}, "Hello",
       true},
      {"left first keeps the text, typing then inserts", "abc", 10, true, "\x1B[D\x1B[CZ\r", {}, "aZbc",
       true},
      {"right stops at the text's end after the first key", "", 5, true,
       "a\x1B[C\x1B[C\x1B[C\x1B[C\x1B[C\x1B[Cb\r", {}, "a   b", true},
      {"insert drops what is pushed beyond the field", "abcde", 5, true, "\x1B[CX\r", {}, "aXbcd", true},
      {"insert at the end pushes out the last cell", "", 3, true, "abcde\r", {}, "abe", true},
      {"overwrite at the end keeps replacing the last cell", "", 3, false, "abcde\r", {}, "abe",
       false},
      {"insert in the middle", "", 4, true, "abcd\x1B[D\x1B[DX\r", {}, "abXc", true},
      {"overwrite in the middle", "", 4, false, "abcd\x1B[D\x1B[DX\r", {}, "abXd", false},
      {"overwrite appends behind a short text", "ab", 5, false, "\x1B[C\x1B[C\x1B[Cc\r", {}, "abc", false},
      {"backspace at the field's start does nothing", "abc", 5, true, "\x1B[D\b\r", {}, "abc", true},
      {"backspace deletes left of the cursor", "abcd", 4, true, "\x1B[C\x1B[C\bZ\r", {}, "aZcd", true},
      {"a first backspace keeps the text", "abc", 5, true, "\b\r", {}, "abc", true},
      {"a first insert toggle switches the mode and keeps the text", "abc", 5, true, "\x14Z\r", {}, "Zbc",
       false},
      {"bytes 129 to 133 are characters like any other", "abc", 5, true, "\x81\x82\x83\x84\x85\r", {},
       "\x81\x82\x83\x84\x85", true},
      {"arrows and insert among them still edit", "", 5, true, "\x81\x1B[D\x14\x85\x14\x1B[D\x83\r", {},
       "\x83\x85   ", true},
      {"escape letters and control keys move too", "abcd", 6, true, "\x1BK\x13\x04\x04\x1BM\x1BKX\x14Y\r", {},
       "abXYd", false},
      {"a terminal's insert key and its other editing keys", "abc", 5, true,
       "\x1B[C\x1B[2~X\x1B[3~\x1BOD\x1B[5~Y\r", {}, "aYc", false},
      {"escape before a plain key is dropped", "abc", 5, true, "\x1B[C\x1Bq\r", {}, "aqbc", true},
      {"local arrows and insert", "abc", 5, true, "", {0, 77, 0, 77, 0, 82, 'Z', 0, 75, 0, 75, 'Y', 13},
       "aYZ", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    DoorState.PortOpen = true;
    DoorState.GraphicsMode = 2;
    DoorState.StatusLineOn = false;
    DoorState.TimeLeft = 60;
    DoorState.StartHour = 12;
    door::EditInsertMode = c.insertMode;
    platform::Screen().ClrScr();
    line->incoming.assign(c.remote.begin(), c.remote.end());
    keyboard.keys.assign(c.local.begin(), c.local.end());
    EXPECT_EQ(door::EditLine(10, 3, static_cast<int16_t>(c.length), 5, 15, c.initial), c.result);
    EXPECT_EQ(door::EditInsertMode, c.insertModeAfter);
    EXPECT_TRUE(line->incoming.empty());
    EXPECT_TRUE(keyboard.keys.empty());
    // The field is drawn again on black with its text, and a blank behind it.
    EXPECT_EQ(Row(3).substr(9, c.result.size()), c.result);
    EXPECT_EQ(platform::Screen().AttrAt(10, 3), 0x0F);
    EXPECT_EQ(platform::Screen().CursorColumn(), 10 + c.length + 1);
  }
}

TEST_F(EditorTest, TheCallerSeesTheFieldDrawnWithCursorMoves) {
  line->Feed("x\r");
  EXPECT_EQ(door::EditLine(1, 5, 5, 5, 15, "ab"), "x    ");
  // The first and last drawings write six cells, the five of the field and the blank behind it.
  // The redraw after a key writes the five alone and then moves the cursor to its cell.
  EXPECT_EQ(line->sent,
            "\x1B[5;1f\x1B[45m\x1B[1;37mab    \x1B[5;1f"  // the field in white on magenta
            "\x1B[5;1fx    \x1B[5;2f"                     // the first key replaces the text
            "\x1B[5;1f\x1B[40mx     ");                   // finished: on black, cursor behind
}

TEST_F(EditorTest, WhileTypingTheFieldShowsOnMagenta) {
  line->Feed("hi");
  // The hook runs when "hi" has been used up, so it sees the field in the middle of editing; the
  // Enter it feeds lets EditLine return.
  line->onEmpty = [this](testsupport::MemoryLine&) {
    // Looked at while the editor waits for the next key.
    EXPECT_EQ(Row(2).substr(0, 6), "hi    ");
    // The high digit is the background 5, the low one the foreground 15.
    EXPECT_EQ(platform::Screen().AttrAt(1, 2), 0x5F);
    EXPECT_EQ(platform::Screen().AttrAt(4, 2), 0x5F);
    EXPECT_EQ(platform::Screen().AttrAt(5, 2), 0x5F);  // the blank behind the field
    EXPECT_EQ(platform::Screen().AttrAt(6, 2), 0x07);
    EXPECT_EQ(platform::Screen().CursorColumn(), 3);
    line->onEmpty = nullptr;
    line->Feed("\r");
  };
  EXPECT_EQ(door::EditLine(1, 2, 4, 5, 15, ""), "hi  ");
}

TEST_F(EditorTest, AFieldStartingAtTheCursorUsesItsPosition) {
  door::MoveCursor(7, 4);
  line->Feed("\r");
  // Column 0 and row 0 stand for the cursor's place, here column 7 of row 4.
  EXPECT_EQ(door::EditLine(0, 0, 3, 0, 0, "abc"), "abc");
  EXPECT_EQ(Row(4).substr(6, 4), "abc ");
  // Without a background the colours in force stay.
  EXPECT_EQ(platform::Screen().AttrAt(7, 4), 0x07);
}

TEST_F(EditorTest, AFieldCrossingColumnEightyIsRefused) {
  struct Case {
    const char* name;
    int column;
    bool refused;
  };
  // The blank behind the field counts too. Length 45 from column 35 puts it at 35 + 45 = 80, which
  // fits; from column 36 it would land on 81.
  const Case cases[] = {
      {"ends at column 81", 36, true}, {"starts at 40", 40, true}, {"ends at column 80", 35, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line->sent.clear();
    line->incoming.clear();
    line->Feed("z\r");
    const std::string result = door::EditLine(static_cast<int16_t>(c.column), 6, 45, 5, 15, "abc");
    if (c.refused) {
      EXPECT_EQ(result, "");
      EXPECT_EQ(line->sent,
                "\x1B[6;" + std::to_string(c.column) + "f** ERROR - EDIT LINE CROSSES SCREEN, ABORTING! **");
      // The message has 49 characters and runs past column 80 from these starts, so just its
      // beginning is compared on this row.
      EXPECT_EQ(Row(6).substr(static_cast<size_t>(c.column) - 1, 8), "** ERROR");
      // A refused field reads no keys, so "z" and Enter are still queued.
      line->incoming.clear();
    } else {
      EXPECT_EQ(result, "z" + std::string(44, ' '));
    }
  }
}

TEST_F(EditorTest, TheInsertModeLastsForLaterFieldsUntilTheProgramStarts) {
  line->Feed("a\x14\r");
  door::EditLine(1, 2, 5, 5, 15, "");
  EXPECT_FALSE(door::EditInsertMode);
  // The next field overwrites from its start.
  line->Feed("abc\x13\x13X\r");
  EXPECT_EQ(door::EditLine(1, 3, 5, 5, 15, ""), "aXc  ");
  door::ResetDoorLayer();
  EXPECT_TRUE(door::EditInsertMode);
}

// The local screen's cursor as the sysop sees it while the editor waits for each key, the
// status line drawn in that wait: underline while inserting, block while overwriting.
TEST_F(EditorTest, TheInsertToggleShowsItsShapeThroughEachWait) {
  using Shape = platform::CursorShape;
  struct Key {
    std::string remote;
    std::vector<uint8_t> local;
  };
  struct Case {
    const char* name;
    bool insertMode;
    std::vector<Key> keys;  // one key a wait
    std::string shapes;     // the shape in each wait, before its key: Underline, Block
  };
  const Case cases[] = {
      {"insert switched off", true, {{"a", {}}, {"\x14", {}}, {"b", {}}, {"\r", {}}}, "UUBB"},
      {"overwrite switched on and off again",
       false,
       {{"a", {}}, {"\x14", {}}, {"\x14", {}}, {"\r", {}}},
       "UUUB"},
      {"the local Insert key", true, {{"", {0, 82}}, {"\r", {}}}, "UB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    DoorState.PortOpen = true;
    DoorState.GraphicsMode = 2;
    DoorState.StatusLineOn = true;
    DoorState.UserFirstName = "JOHN";
    DoorState.UserLastName = "DOE";
    DoorState.TimeLeft = 60;
    DoorState.StartHour = 12;
    door::EditInsertMode = c.insertMode;
    platform::Screen().cursorShape = Shape::Hidden;
    std::string seen;
    size_t next = 0;
    bool drawn = false;
    // A wait's first pass draws the status line after it looks for a key; the second pass
    // finds the line empty again with the status line drawn.
    line->onEmpty = [&](testsupport::MemoryLine& l) {
      if (!drawn) {
        drawn = true;
        return;
      }
      ASSERT_LT(next, c.keys.size());
      EXPECT_EQ(platform::Screen().RowText(25).substr(0, 8), "JOHN DOE");
      const Shape shape = platform::Screen().cursorShape;
      seen += shape == Shape::Underline ? 'U' : shape == Shape::Block ? 'B' : 'H';
      l.Feed(c.keys[next].remote);
      keyboard.keys.assign(c.keys[next].local.begin(), c.keys[next].local.end());
      ++next;
      drawn = false;
    };
    door::EditLine(10, 3, 5, 5, 15, "");
    EXPECT_EQ(seen, c.shapes);
  }
}

// Every ESC letter the editor knows, alone, from the cursor on the field's third cell ("abcde",
// two rights in), then an X typed over whatever cell the cursor went to.
TEST_F(EditorTest, EachEscapeLetterMovesAsItsArrow) {
  struct Case {
    const char* name;
    std::string keys;
    std::string result;
  };
  const Case cases[] = {
      {"ESC [ D is left", "\x1B[D", "aXcde"},
      {"ESC [ C is right", "\x1B[C", "abcXe"},
      {"ESC [ A is up: no move", "\x1B[A", "abXde"},
      {"ESC [ B is down: no move", "\x1B[B", "abXde"},
      {"ESC K is left", "\x1BK", "aXcde"},
      {"ESC M is right", "\x1BM", "abcXe"},
      {"ESC H is up: no move", "\x1BH", "abXde"},
      {"ESC P is down: no move", "\x1BP", "abXde"},
      {"ESC [ K is left too", "\x1B[K", "aXcde"},
      {"ESC [ M is right too", "\x1B[M", "abcXe"},
      {"ESC before another letter drops the ESC", "\x1Bq", "abqXe"},
      {"ESC [ before another letter drops both", "\x1B[q", "abqXe"},
      {"no ESC: K is a letter", "K", "abKXe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetDoorLayer();
    DoorState.PortOpen = true;
    DoorState.StatusLineOn = false;
    DoorState.TimeLeft = 60;
    DoorState.StartHour = 12;
    door::EditInsertMode = false;
    line->Feed("\x04\x04" + c.keys + "X\r");
    EXPECT_EQ(door::EditLine(10, 3, 5, 5, 15, "abcde"), c.result);
    EXPECT_TRUE(line->incoming.empty());
  }
}

}  // namespace

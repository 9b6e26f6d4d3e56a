/*
 * Runs the BBS information screen against a fake keyboard and an in-memory line and compares
 * chosen rows as text. Each test fills DoorState, then calls Shown, which takes a snapshot while
 * the screen waits at its prompt and answers that prompt so that the call can return. Rows are
 * indexed from 0, so rows[15] is screen row 16.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "door/door_state.h"
#include "door/sysop.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;

// The start of a row, as long as the text it is compared with.
std::string Begin(const std::string& row, const std::string& text) { return row.substr(0, text.size()); }

class BbsInfoTest : public testsupport::DoorConsoleTest {
 protected:
  // Shows the screen and returns its rows as they stood at the <MORE> prompt.
  std::vector<std::string> Shown() {
    std::vector<std::string> rows;
    // Called when the keyboard runs out of keys, which is how the test learns that the screen is
    // waiting. The check on rows keeps the first picture if the keyboard runs dry again, and the
    // typed blank releases the prompt.
    keyboard.onEmpty = [&rows](testsupport::FakeKeyboard& k) {
      if (!rows.empty()) return;
      for (int row = 1; row <= 25; ++row) rows.push_back(platform::Screen().RowText(row));
      k.Type(" ");
    };
    door::ShowBbsInfo();
    return rows;
  }
};

TEST_F(BbsInfoTest, DropFileNamesTakeTheNodeDigit) {
  struct Case {
    const char* name;
    int node, type;
    const char* software;
    const char* dropFile;
  };
  // The x in a drop file name becomes the one character with code 48 + node: node 3 gives '3',
  // node 12 gives 60, which is '<'. A name without an x is shown unchanged.
  const Case cases[] = {
      {"node 3 on QBBS", 3, 3, "QBBS", "DORINFO3.DEF"},
      {"no x to replace", 3, 4, "PCBoard 12", "PCBOARD.SYS"},
      {"node 12 takes code 60", 12, 7, "RBBS 16+", "DORINFO<.DEF"},
      {"local", 1, 1, "Local", "n/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState.NodeNumber = static_cast<int16_t>(c.node);
    DoorState.BbsType = static_cast<uint8_t>(c.type);
    auto rows = Shown();
    // Stops the test before the indexing below if no snapshot was taken.
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(Begin(rows[15], std::string("  Software    : ") + c.software),
              std::string("  Software    : ") + c.software);
    EXPECT_EQ(Begin(rows[16], std::string("  Drop file   : ") + c.dropFile),
              std::string("  Drop file   : ") + c.dropFile);
  }
}

TEST_F(BbsInfoTest, ShowsTheCallerLocallyOnlyAndPutsTheScreenBack) {
  DoorState.BaudRate = 19200;
  DoorState.LocalMode = true;
  DoorState.GraphicsMode = 2;
  DoorState.TimeLeft = 27;
  DoorState.ComPort = 0;
  DoorState.UserFirstName = "ANNA";
  DoorState.UserLastName = "LEE";
  DoorState.NodeNumber = 2;
  DoorState.LockedBaud = 0;
  DoorState.DropPath = "C:\\DROP\\";
  // Written before the call so that finding it in row 1 afterwards shows the old screen came back.
  platform::Screen().Write("underneath");
  auto rows = Shown();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Begin(rows[2], "\xB3 VORN V3.50  BBS Information \xB3"), "\xB3 VORN V3.50  BBS Information \xB3");
  EXPECT_EQ(Begin(rows[5], "     Baud rate: 19200"), "     Baud rate: 19200");
  EXPECT_EQ(Begin(rows[6], "         Local: TRUE"), "         Local: TRUE");
  EXPECT_EQ(Begin(rows[8], "     Time left: 27"), "     Time left: 27");
  EXPECT_EQ(Begin(rows[10], "          User: ANNA LEE"), "          User: ANNA LEE");
  EXPECT_EQ(Begin(rows[11], "  Access level: 0"), "  Access level: 0");
  EXPECT_EQ(Begin(rows[13], "   Locked Baud: Not Locked"), "   Locked Baud: Not Locked");
  EXPECT_EQ(Begin(rows[17], "  Drop Path   : C:\\DROP\\"), "  Drop Path   : C:\\DROP\\");
  EXPECT_EQ(Begin(rows[19], "<MORE>"), "<MORE>");
  EXPECT_EQ(line->sent, "");
  EXPECT_EQ(platform::Screen().RowText(1).substr(0, 10), "underneath");
}

TEST_F(BbsInfoTest, ALockedSpeedIsShownAsItsNumber) {
  // The counterpart of the 0 above, which reads Not Locked.
  DoorState.LockedBaud = 38400;
  auto rows = Shown();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Begin(rows[13], "   Locked Baud: 38400"), "   Locked Baud: 38400");
}

}  // namespace

/*
 * Feeds text to the interpreters and compares rows, cells and the cursor of the one global screen
 * with what a test expects. Tests that run a table of cases call SetUp again before each case.
 */
#pragma once
// A fresh local screen and interpreters in their start state for every test.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "interpreters/interpreters.h"
#include "platform/pc/pc.h"
#include "tests/support/screen_rows.h"

namespace screentest {

struct RowText {
  int row;
  std::string text;
};

struct CellColour {
  int column, row;
  uint8_t attr;
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replacing the whole object also restores window, cursor and attribute; the interpreters keep
    // their state elsewhere and need their own reset.
    platform::ThePc().screen = platform::TextScreen();
    screen::ResetInterpreters();
  }

  static platform::TextScreen& Scr() { return platform::Screen(); }

  static void FeedChars(std::string_view text) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    for (char c : text) screen::AnsiEchoChar(static_cast<uint8_t>(c));
  }

  static void ExpectRows(const std::vector<RowText>& rows) {
    for (const auto& r : rows) EXPECT_EQ(testsupport::ScreenRow(r.row), r.text) << "row " << r.row;
  }

  static void ExpectCells(const std::vector<CellColour>& cells) {
    for (const auto& c : cells)
      EXPECT_EQ(Scr().AttrAt(c.column, c.row), c.attr) << "cell " << c.column << "," << c.row;
  }

  static void ExpectCursor(int column, int row) {
    EXPECT_EQ(Scr().WhereX(), column);
    EXPECT_EQ(Scr().WhereY(), row);
  }
};

}  // namespace screentest

/*
 * Checks that each screen slot keeps its own picture and cursor, and that saving to a slot again
 * replaces what it held.
 */
#include "door/screen_slots.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/pc/pc.h"

namespace {

TEST(ScreenSlots, SaveSlotsKeepTheirOwnPicture) {
  platform::TextScreen& screen = platform::Screen();
  // Screen memory holds a character byte and an attribute byte per cell, so the fill sets both to
  // ch; that is why AttrAt also gives 'b' below.
  auto paint = [&](uint8_t ch, int column, int row) {
    std::memset(screen.Memory(), ch, platform::TextScreen::kBytes);
    screen.SetCursorAbsolute(column, row);
  };
  paint('a', 3, 4);
  door::SaveLocalScreen(door::ScreenSlot::HotKey);
  paint('b', 5, 6);
  door::SaveLocalScreen(door::ScreenSlot::HotKey);  // replaces the first picture
  paint('c', 7, 8);
  door::SaveLocalScreen(door::ScreenSlot::Information);
  paint('d', 1, 1);

  door::RestoreLocalScreen(door::ScreenSlot::HotKey);
  EXPECT_EQ(screen.CharAt(1, 1), 'b');
  EXPECT_EQ(screen.AttrAt(80, 25), 'b');
  EXPECT_EQ(screen.CursorColumn(), 5);
  EXPECT_EQ(screen.CursorRow(), 6);
  door::RestoreLocalScreen(door::ScreenSlot::Information);
  EXPECT_EQ(screen.CharAt(40, 12), 'c');
  EXPECT_EQ(screen.CursorColumn(), 7);
  EXPECT_EQ(screen.CursorRow(), 8);
}

}  // namespace

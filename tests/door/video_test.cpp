/*
 * Checks that the door's video layer reports adapter kind 3 and that each of its cursor calls
 * leaves the matching shape on the platform's screen.
 */
#include "door/video.h"

#include <gtest/gtest.h>

#include "platform/pc/pc.h"

namespace {

TEST(LocalPc, AdapterAndCursorShapes) {
  EXPECT_EQ(door::VideoAdapterKind(), 3);
  door::BlockCursor();
  EXPECT_EQ(platform::Screen().cursorShape, platform::CursorShape::Block);
  door::HideCursor();
  EXPECT_EQ(platform::Screen().cursorShape, platform::CursorShape::Hidden);
  door::UnderlineCursor();
  EXPECT_EQ(platform::Screen().cursorShape, platform::CursorShape::Underline);
}

}  // namespace

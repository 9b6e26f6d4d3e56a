/*
 * Checks the helpers that build and take apart a text attribute byte, which holds the foreground
 * in bits 0 to 3, the background in bits 4 to 6 and blink in bit 7.
 */
#include <gtest/gtest.h>

#include "platform/pc/text_screen.h"

namespace {

TEST(TextAttributeTest, SettersChangeOnlyTheirPartOfTheByte) {
  using namespace platform;
  struct Case {
    const char* name;
    int actual;
    int expected;
  };
  // Foreground 20 is 16 + 4: the 16 turns into blink and the 4 stays as the colour, so 0x10
  // becomes 0x94. Reversing 0x9E swaps foreground 14, cut to 6 without its bright bit, with
  // background 1 and keeps blink, giving 0xE1.
  const Case cases[] = {
      {"foreground keeps the background", WithForeground(0x17, 14), 0x1E},
      {"foreground clears blink", WithForeground(0x9F, 3), 0x13},
      {"foreground 16 and more blinks", WithForeground(0x10, 20), 0x94},
      {"foreground 31", WithForeground(0x00, 31), 0x8F},
      {"background keeps foreground and blink", WithBackground(0x8E, 3), 0xBE},
      {"background modulo 8 never blinks", WithBackground(0x0F, 9), 0x1F},
      {"background 0", WithBackground(0xFF, 0), 0x8F},
      {"base foreground keeps bright, background, blink", WithBaseForeground(0x9C, 2), 0x9A},
      {"base foreground on a dark one", WithBaseForeground(0x47, 4), 0x44},
      {"bright", WithBright(0x41), 0x49},
      {"blink", WithBlink(0x07), 0x87},
      {"reversed drops bright, keeps blink", Reversed(0x9E), 0xE1},
      {"reversed grey on black", Reversed(kNormalAttribute), 0x70},
      {"foreground of", ForegroundOf(0x9E), 14},
      {"background of", BackgroundOf(0xDA), 5},
      {"blinks", Blinks(0x80), true},
      {"does not blink", Blinks(0x7F), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
  EXPECT_EQ(TextScreen().attribute, 0x07);
}

}  // namespace

/*
 * Checks string helpers on fixed inputs: padding, cutting and measuring text with backtick codes,
 * and removing control characters. PadRight and TruncateVisible change their argument, so those
 * loops work on a copy; the others return a new string.
 */
#include "door/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PadRight, BlanksUpTo255) {
  struct Case {
    const char* name;
    std::string text;
    int n;
    std::string expected;
  };
  // The result never grows past 255 characters: 250 padded to 300 gains only five blanks.
  const Case cases[] = {
      {"pads", "ab", 5, "ab   "},
      {"shorter n changes nothing", "abcdef", 3, "abcdef"},
      {"zero", "", 0, ""},
      {"negative", "ab", -4, "ab"},
      {"stops at 255", std::string(250, 'a'), 300, std::string(250, 'a') + std::string(5, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    door::PadRight(text, c.n);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(VisibleText, DropsCodes) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // A code is a backtick plus the one character behind it, even another backtick.
  const Case cases[] = {
      {"two codes", "`2Hi`%!", "Hi!"},  {"three-character code keeps its last", "`r1Hi", "1Hi"},
      {"backtick last", "end`", "end"}, {"backtick behind a backtick", "``x", "x"},
      {"plain", "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(door::VisibleText(c.text), c.expected);
  }
}

TEST(TruncateVisible, CutsToWidth) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string expected;
  };
  // Width counts visible characters only, so "`2Rober" has width 5. Trailing codes are lost only
  // when the text is really cut.
  const Case cases[] = {
      {"code kept in front", "`2Roberta", 5, "`2Rober"},
      {"codes behind the cut dropped", "Hello`2World", 5, "Hello"},
      {"short text unchanged", "Hi", 5, "Hi"},
      {"code at the end of a fitting text kept", "Hello`2", 5, "Hello`2"},
      {"width zero", "abc", 0, ""},
      {"width zero with a code in front", "`2abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    door::TruncateVisible(text, c.width);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(FitVisible, ExactWidth) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string expected;
  };
  // The 255 limit counts code characters too: 2 + 250 leaves room for three of the four blanks
  // wanted.
  const Case cases[] = {
      {"padded behind the code", "`2Bob", 5, "`2Bob  "},
      {"cut behind the code", "`2Roberta", 5, "`2Rober"},
      {"empty", "", 3, "   "},
      {"fewer at the 255 limit", "`2" + std::string(250, 'a'), 254,
       "`2" + std::string(250, 'a') + std::string(3, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(door::FitVisible(c.text, c.width), c.expected);
  }
}

TEST(BoolText, Words) {
  EXPECT_EQ(door::BoolText(true), "TRUE");
  EXPECT_EQ(door::BoolText(false), "FALSE");
}

TEST(WithoutControlCharacters, KeepsCodesFrom32But127) {
  // The explicit length 9 carries the text past its embedded zero byte.
  EXPECT_EQ(door::WithoutControlCharacters(std::string("a\0b\x1F\x20\x7E\x7F\x80\xFF", 9)),
            "ab\x20\x7E\x80\xFF");
}

}  // namespace

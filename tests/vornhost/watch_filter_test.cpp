// What a watched node's bytes become on the sysop's terminal.
#include "vornhost/watch_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WatchFilterTest, TheScreenPassesAndNothingElse) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Some literals are split because \x takes in every hex digit that follows: "\x07b" would be one
  // escape. A dropped sequence goes with its parameters, but a control byte inside one ends it, so
  // after ESC [ 1 BEL the "m" is plain text. Likewise C2 9B is dropped alone and its "6n" stays.
  const Case cases[] = {
      {"text and line ends", "Hi\r\n\bthere", "Hi\r\n\bthere"},
      {"UTF-8 glyphs", "\xE2\x94\x80\xC3\x9F", "\xE2\x94\x80\xC3\x9F"},
      {"a first draw", "\x1B[25;1H\n\n\x1B[?7l\x1B[H\x1B[2J", "\x1B[25;1H\n\n\x1B[?7l\x1B[H\x1B[2J"},
      {"colours", "\x1B[0;92;44;5mX", "\x1B[0;92;44;5mX"},
      {"the cursor", "\x1B[?25l\x1B[?25h\x1B[1 q\x1B[?6c\x1B[?0c\x1B[0 q",
       "\x1B[?25l\x1B[?25h\x1B[1 q\x1B[?6c\x1B[?0c\x1B[0 q"},
      {"the screen given back", "\x18\x1B[0m\x1B[?7h\x1B[?25h", "\x18\x1B[0m\x1B[?7h\x1B[?25h"},
      {"a title ended by BEL",
       "a\x1B]0;owned\x07"
       "b",
       "ab"},
      {"a clipboard write ended by ST", "a\x1B]52;c;aGk=\x1B\\b", "ab"},
      {"a device control string", "a\x1BPq#0;2;0;0;0\x1B\\b", "ab"},
      {"an application command", "a\x1B_x\x1B\\b", "ab"},
      {"a report the terminal answers", "a\x1B[6n\x1B[c\x1B[>c\x1B[5nb", "ab"},
      {"window changes", "a\x1B[8;50;200t\x1B[2tb", "ab"},
      {"scrolling region and mouse", "a\x1B[1;5r\x1B[?1000h\x1B[?1049hb", "ab"},
      {"other escapes",
       "a\x1B"
       "c\x1B#8\x1B(0\x1B"
       "7b",
       "ab"},
      {"other control bytes",
       "a\x07\x05\x0E\x0F\x1A\x7F"
       "b",
       "ab"},
      {"C1 controls in UTF-8",
       "a\xC2\x9B"
       "6n\xC2\x9D"
       "0;t\xC2\xA0"
       "b",
       "a6n0;t\xC2\xA0"
       "b"},
      {"a sequence too long", "a\x1B[" + std::string(100, '1') + "mb", "ab"},
      {"a control inside a sequence ends it", "a\x1B[1\x07mb", "amb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornhost::WatchFilter filter;
    EXPECT_EQ(filter.Pass(c.in), c.out);
  }
}

// Feeds the input one byte per call, the finest cut a read can make: the title, the report request
// and the two bytes of C2 9B all span calls, yet just the colour sequence and the letters a to e
// come out.
TEST(WatchFilterTest, ASequenceCutBetweenReadsIsJudgedWhole) {
  const std::string in =
      "a\x1B]0;owned\x07"
      "b\x1B[0;31mc\x1B[6nd\xC2\x9B"
      "e";
  std::string out;
  // One filter for all the bytes: it has to remember an unfinished sequence from call to call.
  vornhost::WatchFilter filter;
  for (char c : in) out += filter.Pass(std::string(1, c));
  EXPECT_EQ(out, "ab\x1B[0;31mcde");
}

}  // namespace

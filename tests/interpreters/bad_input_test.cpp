// Whatever bytes arrive, the interpreters stay inside the screen and recover.
#include <cstdint>
#include <string>

#include "tests/interpreters/screen_fixture.h"

namespace screentest {
namespace {

using BadInputTest = ScreenTest;

// Bytes that steer the interpreters into their sequences, mixed with any byte at all.
std::string Garbage(uint32_t seed, size_t length) {
  constexpr std::string_view kLikely = "\x1B\x1B[[;;0123456789`rcmHJKfkABCDsu?\x0E\t\f\r\n\x08 az";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1664525u + 1013904223u;
    uint32_t pick = seed >> 8;
    out += pick % 4 != 0 ? kLikely[(pick >> 2) % kLikely.size()] : static_cast<char>(pick >> 12);
  }
  return out;
}

void ExpectCursorInWindow() {
  auto& s = platform::Screen();
  EXPECT_GE(s.CursorColumn(), s.WindowLeft());
  EXPECT_LE(s.CursorColumn(), s.WindowRight());
  EXPECT_GE(s.CursorRow(), s.WindowTop());
  EXPECT_LE(s.CursorRow(), s.WindowBottom());
}

// After the garbage, a clean reset and text are shown as always.
void ExpectRecovered() {
  ExpectCursorInWindow();
  auto& s = platform::Screen();
  EXPECT_EQ(s.CharAt(s.WindowLeft(), s.WindowTop()), 'O');
  EXPECT_EQ(s.CharAt(s.WindowLeft() + 1, s.WindowTop()), 'K');
  EXPECT_EQ(s.AttrAt(s.WindowLeft(), s.WindowTop()), 0x07);
}

TEST_F(BadInputTest, RandomBytesInEveryWindow) {
  struct Window {
    const char* name;
    int left, top, right, bottom;
  };
  const Window windows[] = {
      {"whole screen", 1, 1, 80, 25}, {"door window", 1, 1, 80, 24}, {"narrow", 10, 5, 14, 8}};
  for (const auto& w : windows) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(w.name) + " seed " + std::to_string(seed));
      const std::string junk = Garbage(seed, 20000);

      SetUp();
      Scr().Window(w.left, w.top, w.right, w.bottom);
      screen::LocalWriteCoded(junk);
      ExpectCursorInWindow();
      screen::LocalWriteCoded("\x1B[0m\x1B[HOK");
      ExpectRecovered();

      SetUp();
      Scr().Window(w.left, w.top, w.right, w.bottom);
      for (size_t at = 0; at < junk.size(); at += 1 + at % 37) screen::AnsiEcho(junk.substr(at, 1 + at % 37));
      ExpectCursorInWindow();
      screen::ResetAnsiEcho();
      screen::AnsiEcho("\x1B[0m\x1B[HOK");
      ExpectRecovered();

      SetUp();
      Scr().Window(w.left, w.top, w.right, w.bottom);
      FeedChars(junk);
      ExpectCursorInWindow();
      // Whatever phase the garbage left, this lands back in plain text.
      FeedChars("\x1Bx\x1Bx\x1B[0m\x1B[HOK");
      ExpectRecovered();
    }
  }
}

TEST_F(BadInputTest, OverlongSequencesAreCapped) {
  const std::string ones(1000, '1');
  for (auto write : {screen::LocalWriteCoded, screen::AnsiEcho}) {
    SetUp();
    // Only the first 254 parameter characters are kept: row 11, column 11.
    write("\x1B[" + ones + "H");
    ExpectCursor(11, 11);

    SetUp();
    write("\x1B[" + std::string(300, '7') + "\x0E");
    ExpectRows({{1, "[" + std::string(79, '7')},
                {2, std::string(80, '7')},
                {3, std::string(80, '7')},
                {4, std::string(15, '7')},
                {5, ""}});
    ExpectCursor(1, 5);
  }

  SetUp();
  FeedChars("\x1B[" + ones + ";5H");
  ExpectCursor(1, 25);
  FeedChars("\x1B[" + std::string(1000, '9') + "D");
  ExpectCursor(1, 25);
  FeedChars("\x1B[99999999999999999999CX");
  EXPECT_EQ(Scr().CharAt(80, 25), 'X');
}

// A tab in a window narrower than a tab stop cannot reach one; it stops after two stops' worth.
TEST_F(BadInputTest, TabInANarrowWindowEnds) {
  for (auto write : {screen::LocalWriteCoded, screen::AnsiEcho}) {
    SetUp();
    Scr().Window(1, 1, 5, 25);
    write("\t");
    ExpectCursor(2, 4);
  }
}

}  // namespace
}  // namespace screentest

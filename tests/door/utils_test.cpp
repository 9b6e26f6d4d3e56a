/*
 * Checks the door's general helpers: number and text conversion, text with colour codes, delays,
 * saved screens and cursor shapes. Most tests are plain tables of input and expected result. Those
 * that need time use the UtilsTest fixture, which puts a TestClock into the fake PC; that clock
 * moves only when the program waits on it, so delays take no real time and can be measured
 * exactly. A hook counts how often the program announces a wait.
 */
#include "door/utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/pc/pc.h"
#include "platform/program/program_end.h"

namespace {

// A DOS clock that stands still until the program waits on it.
class TestClock : public platform::Clock {
 public:
  void Set(int hour, int minute, int second, int hundredth) {
    // Counts in hundredths first and then scales to milliseconds: 12:34:56.78 is 4,529,678
    // hundredths, or 45,296,780 ms.
    ms_ = (((hour * 60 + minute) * 60 + second) * 100 + hundredth) * int64_t{10};
  }
  platform::DosTime Now() override {
    // A day has 8,640,000 hundredths. The remainder makes the time of day start again at midnight,
    // while ms_ itself keeps growing.
    int64_t h = (ms_ / 10) % 8640000;
    return {static_cast<int>(h / 360000), static_cast<int>(h / 6000 % 60), static_cast<int>(h / 100 % 60),
            static_cast<int>(h % 100)};
  }
  // Uses up the whole allowance at once, so a loop that only idles still gets to its end. Unlike
  // Sleep, it is not counted in sleeps.
  void Idle(int maxMs) override { Advance(maxMs); }
  void Sleep(int ms) override {
    ++sleeps;
    Advance(ms);
  }
  int64_t waitedMs = 0;
  int sleeps = 0;

 private:
  // The single place where time moves, so waitedMs matches the time the program has given away
  // since it was last cleared.
  void Advance(int ms) {
    ms_ += ms;
    waitedMs += ms;
  }
  int64_t ms_ = 0;
};

// A global rather than a member, because the hook stays registered after the fixture that added it
// is gone.
int beforeWaitCalls = 0;

class UtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool hooked = false;
    // SetUp runs for each test, but the static flag lets only the first one add the hook; adding
    // it again would count a wait more than once.
    if (!hooked) platform::AddBeforeWaitHook([] { ++beforeWaitCalls; });
    hooked = true;
    beforeWaitCalls = 0;
    platform::ThePc().clock = &clock_;
  }
  void TearDown() override {
    // The PC holds a bare pointer to clock_, which dies with the fixture.
    platform::ThePc().clock = nullptr;
    // Withdraws an end request made by a test, which would otherwise make a delay in a later test
    // throw.
    platform::ResetProgramEnd();
  }
  TestClock clock_;
};

TEST(IntToText, Decimal) {
  struct Case {
    const char* name;
    int32_t n;
    const char* expected;
  };
  const Case cases[] = {{"zero", 0, "0"},
                        {"positive", 123, "123"},
                        {"negative", -5, "-5"},
                        {"largest", 2147483647, "2147483647"},
                        {"smallest", INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(door::IntToText(c.n), c.expected);
  }
}

// A minus sign counts wherever it stands: "1-2" is read as 12 and negated. With "--5" one sign is
// taken out, the remaining "-5" is read, and negating it gives 5. Leading blanks are fine, but a
// trailing blank, a letter or a value beyond 32 bits gives 0, so the result alone cannot tell a
// bad text from a zero.
TEST(TextToInt, MinusSignsAnywhere) {
  struct Case {
    const char* name;
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"plain", "12", 12},
      {"negative", "-5", -5},
      {"minus inside", "1-2", -12},
      {"minus behind", "5-", -5},
      {"two minus signs: the second stays and is read", "--5", 5},
      {"three minus signs", "---5", 5},
      {"minus alone", "-", 0},
      {"plus sign", "+7", 7},
      {"leading blanks", "  42", 42},
      {"trailing blanks", "42 ", 0},
      {"blank inside", "1 2", 0},
      {"letters", "abc", 0},
      {"digits then letters", "12a", 0},
      {"empty", "", 0},
      {"blanks only", "   ", 0},
      {"largest", "2147483647", 2147483647},
      {"smallest", "-2147483648", INT32_MIN},
      {"too large", "2147483648", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(door::TextToInt(c.text), c.expected);
  }
}

// Unlike TextToInt, this reports why a text was rejected and writes the value only on success. The
// sign must come directly before the digits, and nothing may follow them.
TEST(ParseDecimal, WholeTextSignAndRange) {
  using door::DecimalResult;
  // Placed in the output beforehand; finding it again proves that a failed parse left the variable
  // alone.
  constexpr int64_t kUntouched = 777;
  // One more than INT32_MAX. It is the largest magnitude accepted at all: 2147483649 is out of
  // range even with INT64_MAX as the upper limit.
  constexpr int64_t kTwoTo31 = int64_t{1} << 31;
  struct Case {
    const char* name;
    const char* text;
    int64_t low, high;
    DecimalResult result;
    int64_t value;
  };
  // The text is judged from left to right, so whichever problem comes first decides:
  // "99999999999x" is out of range, "12x99999999999" is no number. The caller's own limits are
  // applied only after the whole text has been read, which makes "300x" no number for a byte
  // range.
  const Case cases[] = {
      {"zero", "0", INT32_MIN, INT32_MAX, DecimalResult::Ok, 0},
      {"leading blanks", "  42", INT32_MIN, INT32_MAX, DecimalResult::Ok, 42},
      {"plus sign", "+7", INT32_MIN, INT32_MAX, DecimalResult::Ok, 7},
      {"minus sign", "-5", INT32_MIN, INT32_MAX, DecimalResult::Ok, -5},
      {"leading zeros never overflow", "0000000000000000000012", INT32_MIN, INT32_MAX, DecimalResult::Ok, 12},
      {"empty", "", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"blanks only", "   ", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"sign alone", "-", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"blank after the sign", "+ 1", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"two signs", "--5", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"trailing blank", "42 ", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"blank inside", "1 2", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"letter behind", "12a", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"tab before", "\t5", INT32_MIN, INT32_MAX, DecimalResult::NoNumber, kUntouched},
      {"largest", "2147483647", INT32_MIN, INT32_MAX, DecimalResult::Ok, INT32_MAX},
      {"smallest", "-2147483648", INT32_MIN, INT32_MAX, DecimalResult::Ok, INT32_MIN},
      {"one above", "2147483648", INT32_MIN, INT32_MAX, DecimalResult::OutOfRange, kUntouched},
      {"one below", "-2147483649", INT32_MIN, INT32_MAX, DecimalResult::OutOfRange, kUntouched},
      {"2^31 when the range allows it", "2147483648", INT32_MIN, kTwoTo31, DecimalResult::Ok, kTwoTo31},
      {"past 2^31 whatever the range", "2147483649", INT32_MIN, INT64_MAX, DecimalResult::OutOfRange,
       kUntouched},
      {"long run of digits", "99999999999", INT32_MIN, INT32_MAX, DecimalResult::OutOfRange, kUntouched},
      {"out of range before the letter", "99999999999x", INT32_MIN, INT32_MAX, DecimalResult::OutOfRange,
       kUntouched},
      {"letter before the overflow", "12x99999999999", INT32_MIN, INT32_MAX, DecimalResult::NoNumber,
       kUntouched},
      {"16-bit range, top", "32767", INT16_MIN, INT16_MAX, DecimalResult::Ok, 32767},
      {"16-bit range, bottom", "-32768", INT16_MIN, INT16_MAX, DecimalResult::Ok, -32768},
      {"16-bit range, above", "65537", INT16_MIN, INT16_MAX, DecimalResult::OutOfRange, kUntouched},
      {"byte range, below", "-1", 0, UINT8_MAX, DecimalResult::OutOfRange, kUntouched},
      {"range checked after the text", "300x", 0, UINT8_MAX, DecimalResult::NoNumber, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t value = kUntouched;
    EXPECT_EQ(door::ParseDecimal(c.text, &value, c.low, c.high), c.result);
    EXPECT_EQ(value, c.value);
  }
}

// The minus sign takes no part in the grouping, so -123 gets no comma. INT32_MIN is worth its row
// because its magnitude does not fit in an int32_t.
TEST(FormatThousands, GroupsOfThree) {
  struct Case {
    const char* name;
    int32_t n;
    const char* expected;
  };
  const Case cases[] = {
      {"zero", 0, "0"},
      {"hundred", 100, "100"},
      {"three digits", 999, "999"},
      {"thousand", 1000, "1,000"},
      {"hundred thousand", 100000, "100,000"},
      {"millions", 1234567, "1,234,567"},
      {"short negative", -123, "-123"},
      {"minus thousand", -1000, "-1,000"},
      {"negative", -1234, "-1,234"},
      {"smallest", INT32_MIN, "-2,147,483,648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(door::FormatThousands(c.n), c.expected);
  }
}

TEST(PadRight, BlanksUpTo255) {
  struct Case {
    const char* name;
    std::string text;
    int n;
    std::string expected;
  };
  // A length below the current one, or a negative one, never shortens the text.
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
  // The character behind a backtick goes with it, so "`r1Hi" keeps its 1; a backtick at the very
  // end is dropped alone.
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
  // Codes take no room in the width. At width zero even a code in front is removed.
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
  // Cuts like TruncateVisible, then fills with blanks up to the visible width, unless the 255
  // characters in total run out first.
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

TEST_F(UtilsTest, HundredthsSinceMidnight) {
  clock_.Set(12, 34, 56, 78);
  EXPECT_EQ(door::Hundredths(), ((12 * 60 + 34) * 60 + 56) * 100 + 78);
  clock_.Set(23, 59, 59, 99);
  EXPECT_EQ(door::Hundredths(), 8639999);
}

// With nothing to wait for, the current time comes back, 10 * 360,000 hundredths, and neither the
// clock nor the hook is touched.
TEST_F(UtilsTest, DelayOfNothingReturnsAtOnce) {
  clock_.Set(10, 0, 0, 0);
  EXPECT_EQ(door::DelayHundredths(0), 3600000);
  EXPECT_EQ(door::DelayHundredths(-5), 3600000);
  EXPECT_EQ(clock_.waitedMs, 0);
  EXPECT_EQ(beforeWaitCalls, 0);
}

TEST_F(UtilsTest, DelayEndsPastTheTarget) {
  struct Case {
    const char* name;
    int hour, minute, second, hundredth;
    int32_t n;
    int32_t expectedEnd;
  };
  // A delay ends one hundredth after its target: noon is 4,320,000, plus 100, plus 1. Over
  // midnight, 8,639,995 + 10 wraps round to 5, so the end is 6.
  const Case cases[] = {
      {"midday", 12, 0, 0, 0, 100, 4320101},
      {"over midnight", 23, 59, 59, 95, 10, 6},
      {"one hundredth", 0, 0, 0, 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(c.hour, c.minute, c.second, c.hundredth);
    // One clock serves all the rows, so its counters start again for each.
    clock_.waitedMs = 0;
    clock_.sleeps = 0;
    beforeWaitCalls = 0;
    EXPECT_EQ(door::DelayHundredths(c.n), c.expectedEnd);
    EXPECT_EQ(clock_.waitedMs, (c.n + 1) * 10);  // the processor was given away throughout,
    EXPECT_EQ(clock_.sleeps, 1);                 // in one pause to the deadline
    EXPECT_EQ(beforeWaitCalls, 1);
  }
}

// The request is already pending when the delay begins, so the call must throw instead of waiting
// out its time.
TEST_F(UtilsTest, EndRequestEndsADelay) {
  clock_.Set(12, 0, 0, 0);
  platform::RequestEnd();
  EXPECT_THROW(door::DelayHundredths(100), platform::ProgramEnd);
}

// Saving to a slot overwrites that slot alone, and a restore brings back characters, attributes
// and the cursor position.
TEST_F(UtilsTest, SaveSlotsKeepTheirOwnPicture) {
  platform::TextScreen& screen = platform::Screen();
  auto paint = [&](uint8_t ch, int column, int row) {
    // Fills the whole screen memory, characters and attributes alike, so the checks may look at
    // any cell and find the same value in both.
    std::memset(screen.Memory(), ch, platform::TextScreen::kBytes);
    screen.SetCursorAbsolute(column, row);
  };
  paint('a', 3, 4);
  door::SaveLocalScreen(door::ScreenSlot::HotKey);
  paint('b', 5, 6);
  door::SaveLocalScreen(door::ScreenSlot::HotKey);  // replaces the first picture
  paint('c', 7, 8);
  door::SaveLocalScreen(door::ScreenSlot::Information);
  // Spoils the screen and moves the cursor, so the values checked below can only come from the
  // saved picture.
  paint('d', 1, 1);

  door::RestoreLocalScreen(door::ScreenSlot::HotKey);
  EXPECT_EQ(screen.CharAt(1, 1), 'b');
  EXPECT_EQ(screen.AttrAt(80, 25), 'b');
  EXPECT_EQ(screen.CursorColumn(), 5);
  EXPECT_EQ(screen.CursorRow(), 6);
  // Restoring the other slot afterwards shows that the hot-key picture has not disturbed it.
  door::RestoreLocalScreen(door::ScreenSlot::Information);
  EXPECT_EQ(screen.CharAt(40, 12), 'c');
  EXPECT_EQ(screen.CursorColumn(), 7);
  EXPECT_EQ(screen.CursorRow(), 8);
}

// Needs no clock and so does without the fixture. The cursor functions act on the shared screen,
// and the underline shape is the one left behind.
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

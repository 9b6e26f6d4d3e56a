/*
 * Checks the door's conversions between numbers and text, with one table of cases for each
 * function. IntToText and FormatThousands write 32-bit numbers; TextToInt is lenient about minus
 * signs and gives 0 for text it cannot read; ParseDecimal is strict, takes a range and tells
 * through DecimalResult why it failed. INT32_MIN is in every table because it has no positive
 * counterpart in 32 bits.
 */
#include "door/numbers.h"

#include <gtest/gtest.h>

namespace {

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

// With one or two minus signs, the first is taken out wherever it stands and the rest is read and
// negated: 1-2 becomes 12 and then -12, while --5 leaves -5, which becomes 5. Text that is no
// number gives 0, so a caller cannot tell it from a real zero. -2147483648 must pass although its
// digits alone are one too many for int32_t.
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

TEST(ParseDecimal, WholeTextSignAndRange) {
  using door::DecimalResult;
  // Each case starts with this value in place, so a failed parse that writes to its output shows
  // up.
  constexpr int64_t kUntouched = 777;
  // The largest magnitude accepted, whatever range is passed: -2147483648 needs it, while
  // 2147483649 is refused even with INT64_MAX as the upper limit.
  constexpr int64_t kTwoTo31 = int64_t{1} << 31;
  struct Case {
    const char* name;
    const char* text;
    int64_t low, high;
    DecimalResult result;
    int64_t value;
  };
  // The order of the checks decides the result. 99999999999x passes 2^31 before the letter is
  // reached and is OutOfRange; 12x99999999999 meets the letter first and is NoNumber. The caller's
  // range is tested only after the whole text, so 300x with a limit of 255 is NoNumber too.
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

// The sign does not count as a digit when commas are placed: -123 has four characters but gets no
// comma, while -1000 becomes -1,000.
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

}  // namespace

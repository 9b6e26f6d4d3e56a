/*
 * Checks the mapping between letters and keyboard scan codes in both directions, and the numbering
 * of the function keys. The known rows are tried first, then all 256 codes, so that a stray extra
 * mapping shows up as well.
 */
#include "platform/pc/pc_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using platform::LetterOfScan;
using platform::ScanCode;
using platform::ScanOfLetter;

TEST(PcKeysTest, LetterKeysHaveTheirScanCodesBothWays) {
  struct Case {
    const char* name;
    int firstScan;
    const char* letters;
  };
  // Codes run on along a row, so a letter's code is the first one plus its position: S is 30 + 1 =
  // 31.
  const Case cases[] = {
      {"top row", 16, "QWERTYUIOP"},
      {"middle row", 30, "ASDFGHJKL"},
      {"bottom row", 44, "ZXCVBNM"},
  };
  std::string seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; c.letters[i] != 0; ++i) {
      const char letter = c.letters[i];
      SCOPED_TRACE(std::string(1, letter));
      const int scan = c.firstScan + i;
      EXPECT_EQ(static_cast<int>(ScanOfLetter(static_cast<uint8_t>(letter))), scan);
      EXPECT_EQ(static_cast<int>(ScanOfLetter(static_cast<uint8_t>(std::tolower(letter)))), scan);
      EXPECT_EQ(LetterOfScan(static_cast<uint8_t>(scan)), letter);
      seen += letter;
    }
  }
  EXPECT_EQ(seen.size(), 26u);
  // Every code that names a letter is that letter's key, and no other code names one.
  int letterCodes = 0;
  // An int, because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int scan = 0; scan <= 255; ++scan) {
    const char letter = LetterOfScan(static_cast<uint8_t>(scan));
    if (letter == 0) continue;
    SCOPED_TRACE(scan);
    ++letterCodes;
    EXPECT_EQ(static_cast<int>(ScanOfLetter(static_cast<uint8_t>(letter))), scan);
  }
  EXPECT_EQ(letterCodes, 26);
  // These include the direct neighbours of A to Z and a to z, and 0xC4, which is D with the top
  // bit set.
  for (uint8_t c : {'0', '@', '[', '`', '{', ' ', '\x1B', '\0', '\xC4'}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(ScanOfLetter(c), ScanCode::None);
  }
}

TEST(PcKeysTest, FunctionKeysLieInARow) {
  const ScanCode keys[] = {ScanCode::F1, ScanCode::F2, ScanCode::F3, ScanCode::F4, ScanCode::F5,
                           ScanCode::F6, ScanCode::F7, ScanCode::F8, ScanCode::F9, ScanCode::F10};
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    // F1 is 59 and F10 is 68; the array counts from 0, hence n - 1.
    EXPECT_EQ(static_cast<int>(keys[n - 1]), 58 + n);
    EXPECT_EQ(platform::FunctionKey(n), keys[n - 1]);
  }
}

}  // namespace

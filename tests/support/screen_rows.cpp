/*
 * Fetches a row from the platform's screen and cuts its trailing blanks; an all-blank row gives an
 * empty string, as npos + 1 wraps to 0.
 */
#include "tests/support/screen_rows.h"

#include "platform/pc/pc.h"

namespace testsupport {

std::string ScreenRow(int row) {
  std::string text = platform::Screen().RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace testsupport

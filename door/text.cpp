/*
 * Measures and shapes text in which a backquote and the character after it are a colour code that
 * takes no room on screen. VisibleText drops those pairs; TruncateVisible and FitVisible count by
 * its result, while PadRight counts raw bytes.
 */
#include "door/text.h"

#include <algorithm>

namespace door {

namespace {

constexpr size_t kMaxText = 255;

}  // namespace

void PadRight(std::string& text, int n) {
  size_t target = std::min(kMaxText, static_cast<size_t>(std::max(n, 0)));
  if (text.size() < target) text.append(target - text.size(), ' ');
}

std::string VisibleText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void TruncateVisible(std::string& text, int width) {
  size_t wanted = static_cast<size_t>(std::max(width, 0));
  if (VisibleText(text).size() <= wanted) return;
  // Takes the shortest prefix that shows enough, so a code right after the last kept character
  // goes too.
  for (size_t length = 0; length <= text.size(); ++length) {
    std::string prefix = text.substr(0, length);
    if (VisibleText(prefix).size() == wanted) {
      text = prefix;
      return;
    }
  }
}

std::string FitVisible(std::string text, int width) {
  // Code bytes are added to the padding goal: "`2Hi" at width 5 is padded to 7 bytes, 5 of them
  // visible.
  int codes = static_cast<int>(text.size() - VisibleText(text).size());
  PadRight(text, codes + width);
  TruncateVisible(text, width);
  return text;
}

std::string BoolText(bool b) { return b ? "TRUE" : "FALSE"; }

std::string WithoutControlCharacters(std::string_view text) {
  std::string kept;
  for (char c : text) {
    // Where char is signed, bytes from 128 up would be negative and fail the test for 32.
    const auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code != 127) kept += c;
  }
  return kept;
}

}  // namespace door

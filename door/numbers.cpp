#include "door/numbers.h"

namespace door {

std::string IntToText(int32_t n) { return std::to_string(n); }

int32_t TextToInt(const std::string& text) {
  // Each minus is taken out wherever it stands and negates the whole; the walk steps past
  // the place of a removed one, so of two minus signs in a row the second stays in the text.
  std::string left = text;
  bool minus = false;
  size_t length = left.size();
  for (size_t i = 0; i < length; ++i) {
    if (i < left.size() && left[i] == '-') {
      minus = true;
      left.erase(i, 1);
    }
  }
  // 2^31 is let through here, since a minus taken out may still make it fit.
  int64_t value = 0;
  if (ParseDecimal(left, &value, INT32_MIN, int64_t{1} << 31) != DecimalResult::Ok) return 0;
  if (minus) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

DecimalResult ParseDecimal(std::string_view text, int64_t* value, int64_t low, int64_t high) {
  size_t pos = text.find_first_not_of(' ');
  if (pos == std::string_view::npos) return DecimalResult::NoNumber;
  bool negative = false;
  if (text[pos] == '+' || text[pos] == '-') negative = text[pos++] == '-';
  if (pos == text.size()) return DecimalResult::NoNumber;
  int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return DecimalResult::NoNumber;
    magnitude = magnitude * 10 + (text[pos] - '0');
    if (magnitude > int64_t{1} << 31) return DecimalResult::OutOfRange;
  }
  const int64_t n = negative ? -magnitude : magnitude;
  if (n < low || n > high) return DecimalResult::OutOfRange;
  *value = n;
  return DecimalResult::Ok;
}

std::string FormatThousands(int32_t n) {
  std::string t = IntToText(n);
  if (t.size() < 4) return t;
  std::string sign = t[0] == '-' ? "-" : "";
  std::string digits = t.substr(sign.size());
  std::string out;
  int copied = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    out.insert(out.begin(), digits[i]);
    if (++copied % 3 == 0 && i > 0) out.insert(out.begin(), ',');
  }
  return sign + out;
}

}  // namespace door

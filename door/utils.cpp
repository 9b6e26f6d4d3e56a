#include "door/utils.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/pc.h"
#include "platform/program/program_end.h"

namespace door {

namespace {

constexpr size_t kMaxText = 255;
constexpr int32_t kDay = 8640000;  // hundredths of a second

struct SaveSlot {
  uint8_t screen[platform::TextScreen::kBytes];
  int column = 1, row = 1;
  bool saved = false;
};
SaveSlot saveSlots[2];

}  // namespace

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
  for (size_t length = 0; length <= text.size(); ++length) {
    std::string prefix = text.substr(0, length);
    if (VisibleText(prefix).size() == wanted) {
      text = prefix;
      return;
    }
  }
}

std::string FitVisible(std::string text, int width) {
  int codes = static_cast<int>(text.size() - VisibleText(text).size());
  PadRight(text, codes + width);
  TruncateVisible(text, width);
  return text;
}

std::string BoolText(bool b) { return b ? "TRUE" : "FALSE"; }

int32_t Hundredths() {
  platform::DosTime t = platform::ThePc().clock->Now();
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredth;
}

int32_t DelayHundredths(int32_t n) {
  int32_t start = Hundredths();
  if (n <= 0) return start;
  int64_t target = int64_t{start} + n;
  platform::BeforeWait();
  for (;;) {
    platform::PollEndRequest();
    int32_t reading = Hundredths();
    // A reading below the start is past midnight: it belongs to the next day.
    int64_t now = reading < start ? int64_t{reading} + kDay : reading;
    if (now > target) return reading;
    // A pause rather than an idle wait: a key typed ahead must not turn this into a spin. One
    // pause to the first reading past the target; a signal or a clock step comes round again.
    platform::ThePc().clock->Sleep(static_cast<int>((target + 1 - now) * 10));
  }
}

void SaveLocalScreen(ScreenSlot slot) {
  SaveSlot& s = saveSlots[static_cast<int>(slot)];
  platform::TextScreen& screen = platform::Screen();
  std::memcpy(s.screen, screen.Memory(), sizeof s.screen);
  s.column = screen.CursorColumn();
  s.row = screen.CursorRow();
  s.saved = true;
}

void RestoreLocalScreen(ScreenSlot slot) {
  const SaveSlot& s = saveSlots[static_cast<int>(slot)];
  // A slot never saved holds no picture; putting it up would blank the screen.
  if (!s.saved) return;
  platform::TextScreen& screen = platform::Screen();
  std::memcpy(screen.Memory(), s.screen, sizeof s.screen);
  screen.SetCursorAbsolute(s.column, s.row);
}

// Our PC's adapter is EGA-class or better on a colour display, with 16-line characters; the
// cursor shapes stand for scan lines 14-15 (underline) and 1-15 (block) of that cell.
int VideoAdapterKind() { return 3; }

void HideCursor() { platform::Screen().cursorShape = platform::CursorShape::Hidden; }
void UnderlineCursor() { platform::Screen().cursorShape = platform::CursorShape::Underline; }
void BlockCursor() { platform::Screen().cursorShape = platform::CursorShape::Block; }

}  // namespace door

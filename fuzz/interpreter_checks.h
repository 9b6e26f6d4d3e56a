#pragma once
// Promises all three local interpreters keep, whatever bytes they are fed: the cursor stays
// inside the text window, and a clean reset afterwards shows text as always.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "platform/pc/pc.h"

namespace fuzzsupport {

struct TextWindow {
  int left, top, right, bottom;
};
constexpr TextWindow kWindows[] = {
    {1, 1, 80, 25}, {1, 1, 80, 24}, {10, 5, 14, 8}, {1, 1, 1, 1}, {80, 25, 80, 25}, {1, 24, 80, 25},
};

inline void SetWindowFrom(FuzzedDataProvider& input) {
  const TextWindow& w = kWindows[input.ConsumeIntegralInRange<size_t>(0, std::size(kWindows) - 1)];
  platform::Screen().Window(w.left, w.top, w.right, w.bottom);
}

inline void CheckCursorInWindow() {
  const platform::TextScreen& s = platform::Screen();
  FUZZ_CHECK(s.CursorColumn() >= s.WindowLeft() && s.CursorColumn() <= s.WindowRight());
  FUZZ_CHECK(s.CursorRow() >= s.WindowTop() && s.CursorRow() <= s.WindowBottom());
}

// "OK" in light grey on black at the window's top left (windows of one cell show the K).
inline void CheckRecovered() {
  CheckCursorInWindow();
  const platform::TextScreen& s = platform::Screen();
  const int left = s.WindowLeft(), top = s.WindowTop();
  if (s.WindowRight() > left) {
    FUZZ_CHECK(s.CharAt(left, top) == 'O');
    FUZZ_CHECK(s.CharAt(left + 1, top) == 'K');
    FUZZ_CHECK(s.AttrAt(left, top) == 0x07);
  }
}

}  // namespace fuzzsupport

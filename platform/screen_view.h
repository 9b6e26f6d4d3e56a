#pragma once
// Shows the text screen on the terminal the program was started in (when that terminal is
// not the caller's line): code page 437 glyphs as UTF-8, the 16 colours with blink, the
// cursor and its shape. Only cells that changed since the last refresh are redrawn.
#include <cstdint>
#include <string>

#include "platform/text_screen.h"

namespace platform {

// The UTF-8 form of a code page 437 byte as the PC shows it (control codes as their glyphs).
std::string Cp437ToUtf8(uint8_t ch);

class ScreenView {
 public:
  explicit ScreenView(int terminalFd);
  ~ScreenView();
  // Draws what changed on screen since the last call; the first call draws everything.
  void Refresh(const TextScreen& screen);
  // Puts the terminal back as it was found (attributes, cursor, screen contents as left).
  void Restore();

 private:
  int fd_;
  bool drawn_ = false;
  uint8_t shown_[TextScreen::kBytes];
  int shownColumn_ = 0, shownRow_ = 0;
  CursorShape shownShape_ = CursorShape::Underline;
};

}  // namespace platform

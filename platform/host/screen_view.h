#pragma once
// Shows the text screen on the terminal the program was started in (when that terminal is
// not the caller's line): code page 437 glyphs as UTF-8, the 16 colours with blink, the
// cursor and its shape. Only cells that changed since the last refresh are redrawn.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/pc/text_screen.h"

namespace platform {

class ScreenView {
 public:
  explicit ScreenView(int terminalFd);
  // A terminal reached through a descriptor that is no terminal (the sysop watching a node):
  // its TERM and rows as it told them (rows 0: unknown).
  ScreenView(int terminalFd, const std::string& term, int terminalRows);
  ~ScreenView();
  ScreenView(const ScreenView&) = delete;
  ScreenView& operator=(const ScreenView&) = delete;
  // Draws what changed on screen since the last call; the first drawing draws everything.
  // The terminal is taken only once the screen shows something: a program that only writes
  // to standard output leaves the terminal as it was.
  void Refresh(const TextScreen& screen);
  // Puts the terminal back (attributes, autowrap, cursor shown in its default shape) and leaves
  // the cursor on the row where the screen's cursor stands, so what follows appears below the
  // last picture. Runs once; safe inside a signal handler. Nothing is written when the view
  // never drew.
  void Restore();
  // After the program was stopped and continued: the next refresh takes the terminal again and
  // draws the whole picture.
  void Resume();
  // A drawing could not be written whole (the terminal stopped reading for a second, or went
  // away): what the terminal shows is no longer known.
  bool Lost() const { return lost_; }

 private:
  void FirstDraw();
  void MoveTo(int column, int row);
  void SetAttribute(uint8_t attr);
  void SetShape(CursorShape shape);
  void Flush();

  int fd_;
  bool socket_ = false;
  int terminalRows_ = 0;
  bool lost_ = false;
  bool linuxConsole_ = false;  // shows bright colours as bold and has its own cursor shapes
  bool drawn_ = false;
  std::atomic<bool> restored_{false};
  uint8_t shown_[TextScreen::kBytes] = {};
  int shownColumn_ = 1, shownRow_ = 1;
  CursorShape shownShape_ = CursorShape::Underline;
  // Where the terminal's own cursor is and which attribute it writes with (0 / -1: unknown).
  int termColumn_ = 0, termRow_ = 0;
  int termAttr_ = -1;
  std::string out_;
  bool toldTooSmall_ = false;
  std::string tooSmallNote_;  // drawn once behind the first picture
};

}  // namespace platform

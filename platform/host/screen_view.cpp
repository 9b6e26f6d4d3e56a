#include "platform/host/screen_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cp437/cp437.h"
#include "platform/program/sysop_log.h"

namespace platform {

namespace {

// PC colour order (blue first) to the terminal's (red first).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// Writes everything, waiting while the terminal is busy; gives up (false) when it is gone.
// Only plain system calls, so that a signal handler may use it. A sysop who went away from a
// socket is a lost view, not the broken pipe that would end the visit.
bool WriteAll(int fd, const char* data, size_t size, bool socket) {
  while (size > 0) {
    ssize_t n = socket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Decimal digits into a fixed buffer (no allocation: used from signal handlers).
size_t PutNumber(char* at, int n) {
  char digits[12];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && count < sizeof digits);
  for (size_t i = 0; i < count; ++i) at[i] = digits[count - 1 - i];
  return count;
}

size_t PutText(char* at, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  return n;
}

bool Untouched(const TextScreen& screen) {
  const uint8_t* memory = screen.Memory();
  for (int at = 0; at < TextScreen::kBytes; at += 2) {
    if (memory[at] != ' ' || memory[at + 1] != 0x07) return false;
  }
  return screen.CursorColumn() == 1 && screen.CursorRow() == 1 &&
         screen.cursorShape == CursorShape::Underline;
}

}  // namespace

ScreenView::ScreenView(int terminalFd) : fd_(terminalFd) {
  const char* term = std::getenv("TERM");
  linuxConsole_ = term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

ScreenView::ScreenView(int terminalFd, const std::string& term, int terminalRows)
    : fd_(terminalFd), terminalRows_(terminalRows) {
  linuxConsole_ = term.compare(0, 5, "linux") == 0;
  struct stat st {};
  socket_ = fstat(terminalFd, &st) == 0 && S_ISSOCK(st.st_mode);
}

ScreenView::~ScreenView() = default;

void ScreenView::FirstDraw() {
  // Scroll what the terminal showed into its scrollback rather than erasing it.
  int rows = terminalRows_ > 0 ? terminalRows_ : TextScreen::kRows;
  winsize size{};
  if (terminalRows_ <= 0 && ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    rows = size.ws_row;
    // A terminal too small for the screen shows only its top left: said once, the visit goes on.
    if (!toldTooSmall_ && size.ws_col > 0 &&
        (size.ws_col < TextScreen::kColumns || size.ws_row < TextScreen::kRows)) {
      toldTooSmall_ = true;
      tooSmallNote_ = "This terminal is " + std::to_string(size.ws_col) + " x " +
                      std::to_string(size.ws_row) + ": the 80 x 25 screen is cut off.";
      tooSmallNote_.resize(std::min(tooSmallNote_.size(), static_cast<size_t>(size.ws_col)));
      LogEvent("the local terminal is " + std::to_string(size.ws_col) + " x " + std::to_string(size.ws_row) +
               ": the 80 x 25 screen is cut off");
    }
  }
  out_ += "\x1B[";
  AppendNumber(out_, rows);
  out_ += ";1H";
  out_.append(static_cast<size_t>(rows), '\n');
  // Autowrap off: the last column never pushes the cursor on, even on a narrow terminal.
  out_ += "\x1B[?7l\x1B[H\x1B[2J";
  termColumn_ = termRow_ = 1;
  termAttr_ = -1;
}

void ScreenView::MoveTo(int column, int row) {
  if (column == termColumn_ && row == termRow_) return;
  out_ += "\x1B[";
  AppendNumber(out_, row);
  out_ += ';';
  AppendNumber(out_, column);
  out_ += 'H';
  termColumn_ = column;
  termRow_ = row;
}

void ScreenView::SetAttribute(uint8_t attr) {
  if (attr == termAttr_) return;
  int fg = ForegroundOf(attr), bg = BackgroundOf(attr);
  out_ += "\x1B[0;";
  if (fg < 8) {
    AppendNumber(out_, 30 + kAnsiColour[fg]);
  } else if (linuxConsole_) {
    out_ += "1;";
    AppendNumber(out_, 30 + kAnsiColour[fg - 8]);
  } else {
    AppendNumber(out_, 90 + kAnsiColour[fg - 8]);
  }
  out_ += ';';
  AppendNumber(out_, 40 + kAnsiColour[bg]);
  if (Blinks(attr)) out_ += ";5";
  out_ += 'm';
  termAttr_ = attr;
}

void ScreenView::SetShape(CursorShape shape) {
  if (shape == CursorShape::Hidden) {
    out_ += "\x1B[?25l";
    return;
  }
  if (shownShape_ == CursorShape::Hidden || !drawn_) out_ += "\x1B[?25h";
  // The PC's cursor blinks; the Linux console has its own private shape sequence.
  if (linuxConsole_) {
    out_ += shape == CursorShape::Block ? "\x1B[?6c" : "\x1B[?2c";
  } else {
    out_ += shape == CursorShape::Block ? "\x1B[1 q" : "\x1B[3 q";
  }
}

void ScreenView::Refresh(const TextScreen& screen) {
  if (restored_.load()) return;
  bool first = !drawn_;
  if (first && Untouched(screen)) return;
  out_.clear();
  if (first) FirstDraw();
  const uint8_t* memory = screen.Memory();
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      int at = 2 * ((row - 1) * TextScreen::kColumns + (column - 1));
      uint8_t ch = memory[at], attr = memory[at + 1];
      if (!first && shown_[at] == ch && shown_[at + 1] == attr) continue;
      MoveTo(column, row);
      SetAttribute(attr);
      AppendUtf8(out_, Cp437ToUnicode(ch));
      // With autowrap off the cursor stays on the last column.
      if (termColumn_ < TextScreen::kColumns)
        ++termColumn_;
      else
        termColumn_ = 0;
      shown_[at] = ch;
      shown_[at + 1] = attr;
    }
  }
  if (!tooSmallNote_.empty()) {
    // On the top row in the screen's own inverse colours; it stays until the picture redraws
    // those cells.
    MoveTo(1, 1);
    SetAttribute(0x70);
    out_ += tooSmallNote_;
    tooSmallNote_.clear();
    termColumn_ = termRow_ = 0;
  }
  if (first || screen.cursorShape != shownShape_) SetShape(screen.cursorShape);
  if (screen.cursorShape != CursorShape::Hidden) MoveTo(screen.CursorColumn(), screen.CursorRow());
  shownColumn_ = screen.CursorColumn();
  shownRow_ = screen.CursorRow();
  shownShape_ = screen.cursorShape;
  drawn_ = true;
  Flush();
}

void ScreenView::Flush() {
  if (out_.empty()) return;
  if (!WriteAll(fd_, out_.data(), out_.size(), socket_)) lost_ = true;
  out_.clear();
}

void ScreenView::Resume() {
  drawn_ = false;
  restored_.store(false);
}

void ScreenView::Restore() {
  if (!drawn_ || restored_.exchange(true)) return;
  char buffer[96];
  size_t n = 0;
  // CAN first: a signal may have cut a sequence of the last refresh in half.
  n += PutText(buffer + n, "\x18\x1B[0m\x1B[?7h\x1B[?25h");
  n += PutText(buffer + n, linuxConsole_ ? "\x1B[?0c" : "\x1B[0 q");
  n += PutText(buffer + n, "\x1B[");
  n += PutNumber(buffer + n, shownRow_);
  n += PutText(buffer + n, ";1H");
  // A cursor inside a line means that line is taken: continue on the next one.
  if (shownColumn_ > 1) n += PutText(buffer + n, "\r\n");
  WriteAll(fd_, buffer, n, socket_);
}

}  // namespace platform

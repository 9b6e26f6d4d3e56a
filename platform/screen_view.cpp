/*
 * Turns the text screen into terminal output by comparing it with a copy of the cells last drawn.
 * Refresh drives this: the drawing helpers append escape sequences and glyphs to out_, skipping
 * moves and attributes the terminal is known to have, and Flush sends the whole batch. Restore
 * keeps out of out_, since it may run in a signal handler that interrupts a refresh; it builds its
 * bytes in a local buffer. Once it has given the terminal back, Refresh draws nothing until
 * Resume.
 */
#include "platform/screen_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// What the PC's character generator draws for each byte of code page 437.
constexpr uint16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// PC colour order (blue first) to the terminal's (red first).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Three bytes are enough because the glyph table holds 16-bit values: 0x2588, the full block,
// becomes E2 96 88.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// Writes everything, waiting while the terminal is busy; gives up (false) when it is gone.
// Only plain system calls, so that a signal handler may use it.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A terminal that takes nothing for a whole second counts as gone, so a stalled one cannot
      // hold the program.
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
  // Digits come lowest first, 25 as '5' then '2', and are reversed below. The test stands at the
  // end so that 0 still gives one digit; n must not be negative.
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

// True while each cell is a space with attribute 0x07 and the cursor is an underline at the top
// left; Refresh then leaves the terminal alone.
bool Untouched(const TextScreen& screen) {
  const uint8_t* memory = screen.Memory();
  for (int at = 0; at < TextScreen::kBytes; at += 2) {
    if (memory[at] != ' ' || memory[at + 1] != 0x07) return false;
  }
  return screen.CursorColumn() == 1 && screen.CursorRow() == 1 &&
         screen.cursorShape == CursorShape::Underline;
}

}  // namespace

uint32_t Cp437ToUnicode(uint8_t ch) { return kGlyphs[ch]; }

std::string Cp437ToUtf8(uint8_t ch) {
  std::string out;
  AppendUtf8(out, kGlyphs[ch]);
  return out;
}

int Cp437FromUnicode(uint32_t codePoint) {
  // ASCII codes, control codes included, stand for themselves and never reach the table: 0x7F
  // gives 127, though that byte is drawn as 0x2302. Of the others, 0x263A gives 1.
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  for (int ch = 1; ch < 256; ++ch) {
    if (kGlyphs[ch] == codePoint) return ch;
  }
  return -1;
}

ScreenView::ScreenView(int terminalFd) : fd_(terminalFd) {
  const char* term = std::getenv("TERM");
  linuxConsole_ = term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

// A positive terminalRows is taken as given, for a view on a socket, which has no window size to
// ask for. Zero or less lets FirstDraw ask.
ScreenView::ScreenView(int terminalFd, const std::string& term, int terminalRows)
    : fd_(terminalFd), terminalRows_(terminalRows) {
  linuxConsole_ = term.compare(0, 5, "linux") == 0;
}

ScreenView::~ScreenView() = default;

void ScreenView::FirstDraw() {
  // Scroll what the terminal showed into its scrollback rather than erasing it.
  int rows = terminalRows_ > 0 ? terminalRows_ : TextScreen::kRows;
  winsize size{};
  if (terminalRows_ <= 0 && ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) rows = size.ws_row;
  // From the bottom row each newline scrolls up one line, so as many newlines as rows move the old
  // picture out before the clear.
  out_ += "\x1B[";
  AppendNumber(out_, rows);
  out_ += ";1H";
  out_.append(static_cast<size_t>(rows), '\n');
  // Autowrap off: the last column never pushes the cursor on, even on a narrow terminal.
  out_ += "\x1B[?7l\x1B[H\x1B[2J";
  termColumn_ = termRow_ = 1;
  // No attribute byte equals -1, so the first cell is sure to send its colours.
  termAttr_ = -1;
}

// Counts from 1. The skip is right only while termColumn_ and termRow_ follow each glyph and move
// sent.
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
  // The leading 0 clears bold and blink left from the previous attribute. Foreground 14 on
  // background 1 gives "0;93;44", or "0;1;33;44" on the Linux console.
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
  // Reads the old shownShape_ and drawn_, so Refresh must update both only after this call.
  if (shownShape_ == CursorShape::Hidden || !drawn_) out_ += "\x1B[?25h";
  // The PC's cursor blinks; the Linux console has its own private shape sequence.
  if (linuxConsole_) {
    out_ += shape == CursorShape::Block ? "\x1B[?6c" : "\x1B[?2c";
  } else {
    out_ += shape == CursorShape::Block ? "\x1B[1 q" : "\x1B[3 q";
  }
}

void ScreenView::Refresh(const TextScreen& screen) {
  // The final step can run twice, as an exit step and through atexit; the second refresh must not
  // draw over the shell.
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
      // A run of changed cells needs just one move, as each glyph carries the cursor on. After the
      // last column termColumn_ becomes 0, which no cell has, so the next cell gets a full move.
      MoveTo(column, row);
      SetAttribute(attr);
      AppendUtf8(out_, kGlyphs[ch]);
      // With autowrap off the cursor stays on the last column.
      if (termColumn_ < TextScreen::kColumns)
        ++termColumn_;
      else
        termColumn_ = 0;
      shown_[at] = ch;
      shown_[at + 1] = attr;
    }
  }
  if (first || screen.cursorShape != shownShape_) SetShape(screen.cursorShape);
  // Comes after the cells, since drawing them dragged the cursor along. A hidden cursor may stay
  // where it is, but its position is still recorded for Restore.
  if (screen.cursorShape != CursorShape::Hidden) MoveTo(screen.CursorColumn(), screen.CursorRow());
  shownColumn_ = screen.CursorColumn();
  shownRow_ = screen.CursorRow();
  shownShape_ = screen.cursorShape;
  // Set before the write, so that a signal arriving during it finds a terminal to restore.
  drawn_ = true;
  Flush();
}

void ScreenView::Flush() {
  if (out_.empty()) return;
  // What could not be sent is dropped, not kept for the next refresh.
  if (!WriteAll(fd_, out_.data(), out_.size())) lost_ = true;
  out_.clear();
}

void ScreenView::Resume() {
  // Cleared first: a signal between the two lines then finds nothing drawn and writes nothing.
  drawn_ = false;
  restored_.store(false);
}

void ScreenView::Restore() {
  // The exchange lets one caller through when a signal interrupts the normal end. With nothing
  // drawn, restored_ stays false and later drawing is still possible.
  if (!drawn_ || restored_.exchange(true)) return;
  // PutText and PutNumber check no bounds; the pieces below come to 40 bytes at most, even with a
  // 12-digit row.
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
  WriteAll(fd_, buffer, n);
}

}  // namespace platform

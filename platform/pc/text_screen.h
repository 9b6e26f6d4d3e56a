#pragma once
// The PC's 80 x 25 colour text screen: video memory, cursor, text window and attribute,
// with the console behaviour a DOS program sees when it writes through its runtime.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class CursorShape { Underline, Block, Hidden };

// The text attribute of a cell: bits 0-3 the foreground (bit 3 its bright half), bits 4-6 the
// background, bit 7 blink. The setters give the attribute with one part changed.
constexpr uint8_t kNormalAttribute = 0x07;  // light grey on black
// A colour of 16 or more is the same colour blinking; below 16 blink is cleared.
constexpr uint8_t WithForeground(uint8_t attr, int colour) {
  return static_cast<uint8_t>((attr & 0x70) | (colour % 16) | (colour >= 16 ? 0x80 : 0));
}
// The colour modulo 8; foreground and blink stay.
constexpr uint8_t WithBackground(uint8_t attr, int colour) {
  return static_cast<uint8_t>((attr & 0x8F) | ((colour % 8) << 4));
}
// A colour 0 to 7 under the bright bit, which stays, as do background and blink.
constexpr uint8_t WithBaseForeground(uint8_t attr, int colour) {
  return static_cast<uint8_t>((attr & 0xF8) | (colour & 0x07));
}
constexpr uint8_t WithBright(uint8_t attr) { return static_cast<uint8_t>(attr | 0x08); }
constexpr uint8_t WithBlink(uint8_t attr) { return static_cast<uint8_t>(attr | 0x80); }
// Foreground and background swapped: the foreground's bright bit is lost, blink stays.
constexpr uint8_t Reversed(uint8_t attr) {
  return static_cast<uint8_t>((attr & 0x80) | ((attr & 0x07) << 4) | ((attr >> 4) & 0x07));
}
constexpr int ForegroundOf(uint8_t attr) { return attr & 0x0F; }
constexpr int BackgroundOf(uint8_t attr) { return (attr >> 4) & 0x07; }
constexpr bool Blinks(uint8_t attr) { return (attr & 0x80) != 0; }

class TextScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kBytes = kColumns * kRows * 2;

  TextScreen();

  // Video memory: character then attribute for each cell, row by row (4000 bytes).
  uint8_t* Memory() { return memory_; }
  const uint8_t* Memory() const { return memory_; }
  uint8_t CharAt(int column, int row) const;  // absolute, 1-based
  uint8_t AttrAt(int column, int row) const;
  void PutCell(int column, int row, uint8_t ch, uint8_t attr);
  std::string RowText(int row) const;  // the 80 characters of a row, code page 437

  // Console output inside the window: BEL sounds, BS moves left, CR to the window's first
  // column, LF down a row; past the window's last column the line wraps, past its last row
  // the window scrolls up.
  void Write(std::string_view bytes);
  void WriteChar(uint8_t ch);
  void ClrScr();  // the window, in the current attribute; cursor to its top left
  void ClrEol();  // from the cursor to the window's right edge

  // Positions relative to the window, 1-based; a position outside it is ignored.
  void GotoXY(int x, int y);
  int WhereX() const { return cursorColumn_ - winLeft_ + 1; }
  int WhereY() const { return cursorRow_ - winTop_ + 1; }
  // Absolute cursor position on the screen, 1-based.
  int CursorColumn() const { return cursorColumn_; }
  int CursorRow() const { return cursorRow_; }
  void SetCursorAbsolute(int column, int row);

  void Window(int left, int top, int right, int bottom);  // absolute; invalid ones are ignored
  int WindowLeft() const { return winLeft_; }
  int WindowTop() const { return winTop_; }
  int WindowRight() const { return winRight_; }
  int WindowBottom() const { return winBottom_; }

  uint8_t attribute = kNormalAttribute;  // laid out as above
  CursorShape cursorShape = CursorShape::Underline;
  std::function<void()> onBell;  // the speaker's beep for BEL

 private:
  void ScrollUp();
  void FillRow(int row, int left, int right, uint8_t ch, uint8_t attr);
  static void FillCells(uint8_t* cell, size_t count, uint8_t ch, uint8_t attr);
  uint8_t memory_[kBytes];
  int cursorColumn_ = 1, cursorRow_ = 1;
  int winLeft_ = 1, winTop_ = 1, winRight_ = kColumns, winBottom_ = kRows;
};

}  // namespace platform

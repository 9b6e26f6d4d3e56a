#pragma once
// Runs a program in a pseudo-terminal and reads what it shows through libvterm, a terminal
// emulator of its own, rather than through our interpreters. Rows and columns are 1-based,
// as on the PC's screen.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/pty_process.h"
#include "tests/support/scratch_dir.h"

struct VTerm;
struct VTermScreen;

namespace testsupport {

// The colours of one cell as the terminal keeps them.
struct CellColour {
  int fg = -1, bg = -1;  // palette index 0..15 (terminal order: 1 red, 4 blue); -1 the default; -2 RGB
  bool bold = false, blink = false, reverse = false;
  // As the PC's attribute parts: a bold low colour counts as its bright one; defaults are
  // light grey on black.
  int PcForeground() const;
  int PcBackground() const;
  uint8_t PcAttribute() const;  // foreground | background << 4 | blink << 7
};

enum class CursorLook { Block, Underline, Bar };

// A terminal screen kept by libvterm (xterm-like, UTF-8): feed it bytes, read it back.
class VtScreen {
 public:
  explicit VtScreen(int columns = 80, int rows = 25);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Feed(std::string_view bytes);
  std::string RowText(int row) const;               // UTF-8, trailing blanks trimmed
  std::string Text() const;                         // every row, each followed by '\n'
  std::string CellText(int column, int row) const;  // the cell's character, UTF-8 ("" if empty)
  CellColour CellColours(int column, int row) const;
  int CursorColumn() const;
  int CursorRow() const;
  bool CursorVisible() const { return cursorVisible_; }
  CursorLook Cursor() const { return cursorLook_; }
  bool CursorBlinking() const { return cursorBlink_; }
  int Bells() const { return bells_; }
  // Rows pushed off the top, oldest first (trimmed like RowText).
  const std::vector<std::string>& Scrollback() const { return scrollback_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

  // Bytes the terminal answers with (to a status query and the like).
  std::function<void(std::string_view)> onReply;

 private:
  friend struct VtCallbacks;

  int columns_, rows_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true, cursorBlink_ = true;
  CursorLook cursorLook_ = CursorLook::Block;
  int bells_ = 0;
  std::vector<std::string> scrollback_;
};

// A program running in a pseudo-terminal, its screen read through a VtScreen. Its output is
// read only inside the waits (and Pump), so a test decides when the screen moves on.
class PtyProgram {
 public:
  explicit PtyProgram(const PtyOptions& options);  // throws std::runtime_error when it cannot start
  ~PtyProgram();                                   // kills the program if it still runs
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // True once needle shows anywhere on the screen; on failure the message holds the screen.
  testing::AssertionResult WaitForText(std::string_view needle, int timeoutMs = 5000);
  // True once no output came for quietMs.
  testing::AssertionResult WaitForQuiet(int quietMs = 100, int timeoutMs = 5000);
  void Send(std::string_view bytes) { process_.Send(bytes); }
  void Pump(int timeoutMs) { process_.Pump(timeoutMs); }  // reads what arrives within timeoutMs
  // The exit code; 128 + the signal when one killed it; -1 when it still runs after timeoutMs.
  // What the program wrote before it ended is on the screen afterwards.
  int WaitForExit(int timeoutMs = 5000) { return process_.WaitForExit(timeoutMs); }
  void Signal(int signal) { process_.Signal(signal); }
  bool Running() { return process_.Running(); }
  pid_t Pid() const { return process_.Pid(); }
  // The terminal's modes as the program left them (echo, line editing ...).
  termios Modes() const { return process_.Modes(); }

  std::string RowText(int row) const { return screen_.RowText(row); }
  CellColour CellColours(int column, int row) const { return screen_.CellColours(column, row); }
  const VtScreen& Screen() const { return screen_; }
  const std::string& Output() const { return process_.Output(); }  // every byte the program wrote
  std::string Dump() const;  // the screen, numbered rows, for failure messages

 private:
  VtScreen screen_;
  PtyProcess process_;
};

}  // namespace testsupport

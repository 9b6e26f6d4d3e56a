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

struct PtyOptions {
  std::string path;
  std::vector<std::string> args;  // without the program itself
  // Set over the test's own environment; TERM is xterm unless given here.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unsetEnv;
  std::string cwd;  // empty: the test's own
  int columns = 80, rows = 25;
};

// A program running in a pseudo-terminal. Its output is read only inside the waits (and Pump),
// so a test decides when the screen moves on.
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
  void Send(std::string_view bytes);
  void Pump(int timeoutMs);  // reads what arrives within timeoutMs (returns early on output)
  // The exit code; 128 + the signal when one killed it; -1 when it still runs after timeoutMs.
  // What the program wrote before it ended is on the screen afterwards.
  int WaitForExit(int timeoutMs = 5000);
  void Signal(int signal);
  bool Running();
  pid_t Pid() const { return pid_; }
  // The terminal's modes as the program left them (echo, line editing ...).
  termios Modes() const;

  std::string RowText(int row) const { return screen_.RowText(row); }
  CellColour CellColours(int column, int row) const { return screen_.CellColours(column, row); }
  const VtScreen& Screen() const { return screen_; }
  const std::string& Output() const { return output_; }  // every byte the program wrote
  std::string Dump() const;                              // the screen, numbered rows, for failure messages

 private:
  bool ReadAvailable();  // false at end of output
  void Reap(bool wait);

  VtScreen screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  bool eof_ = false;
  std::string output_;
};

// A built program of this project, e.g. BuiltProgram("GWCFG.EXE"), in GORVIK_TEST_BUILD_DIR
// when that is set, else in this build.
std::string BuiltProgram(std::string_view name);

// A scratch directory of its own (named from prefix, under the system's temporary directory)
// with a sample VORN directory laid out by the built vornhost in its folder "vorn". False when
// either could not be made.
bool MakeSampleVorn(const std::string& prefix, std::filesystem::path* root, std::filesystem::path* vorn);

}  // namespace testsupport

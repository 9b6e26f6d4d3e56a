#include "tests/support/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// Terminal palette order to the PC's (the same swap both ways).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One cell's text: an empty cell is a blank; the right half of a wide character adds nothing.
void AppendCell(std::string& out, const VTermScreenCell& cell) {
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return;
  if (cell.chars[0] == 0) {
    out += ' ';
    return;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(out, cell.chars[i]);
}

void TrimRight(std::string& text) {
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
}

int Index(const VTermColor& colour, bool isDefault) {
  if (isDefault) return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int CellColour::PcForeground() const {
  if (fg < 0) return bold ? 15 : 7;
  int index = fg & 15;
  int colour = index < 8 ? kPcColour[index] : 8 + kPcColour[index - 8];
  if (bold && colour < 8) colour += 8;
  return colour;
}

int CellColour::PcBackground() const { return bg < 0 ? 0 : kPcColour[bg & 7]; }

uint8_t CellColour::PcAttribute() const {
  return static_cast<uint8_t>(PcForeground() | PcBackground() << 4 | (blink ? 0x80 : 0));
}

struct VtCallbacks {
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        self->cursorVisible_ = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORBLINK:
        self->cursorBlink_ = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORSHAPE:
        self->cursorLook_ = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorLook::Underline
                            : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorLook::Bar
                                                                               : CursorLook::Block;
        break;
      default:
        break;
    }
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<VtScreen*>(user)->bells_;
    return 1;
  }
  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int i = 0; i < cols; ++i) AppendCell(line, cells[i]);
    TrimRight(line);
    static_cast<VtScreen*>(user)->scrollback_.push_back(line);
    return 1;
  }
  static void Output(const char* bytes, size_t len, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    if (self->onReply) self->onReply(std::string_view(bytes, len));
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                // damage
    nullptr,                // moverect
    nullptr,                // movecursor
    VtCallbacks::TermProp,  // settermprop
    VtCallbacks::Bell,      // bell
    nullptr,                // resize
    VtCallbacks::PushLine,  // sb_pushline
    nullptr,                // sb_popline
};
}  // namespace

VtScreen::VtScreen(int columns, int rows) : columns_(columns), rows_(rows) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::Feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

std::string VtScreen::RowText(int row) const {
  std::string text;
  if (row < 1 || row > rows_) return text;
  for (int column = 1; column <= columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    AppendCell(text, cell);
  }
  TrimRight(text);
  return text;
}

std::string VtScreen::Text() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += RowText(row) + '\n';
  return text;
}

std::string VtScreen::CellText(int column, int row) const {
  VTermScreenCell cell{};
  std::string text;
  if (vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell) && cell.chars[0] != 0)
    AppendCell(text, cell);
  return text;
}

CellColour VtScreen::CellColours(int column, int row) const {
  VTermScreenCell cell{};
  CellColour colour;
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell)) return colour;
  colour.fg = Index(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  colour.bg = Index(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  colour.bold = cell.attrs.bold;
  colour.blink = cell.attrs.blink;
  colour.reverse = cell.attrs.reverse;
  return colour;
}

int VtScreen::CursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtScreen::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

PtyProgram::PtyProgram(const PtyOptions& options) : screen_(options.columns, options.rows) {
  // Everything the child needs is made before the fork.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["TERM"] = "xterm";
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> envStrings, argStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  argStrings.push_back(options.path);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(options.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  screen_.onReply = [this](std::string_view bytes) { Send(bytes); };
}

PtyProgram::~PtyProgram() {
  screen_.onReply = nullptr;
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::ReadAvailable() {
  if (eof_) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
      screen_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // EIO: every holder of the terminal's other side has gone.
    eof_ = true;
    return false;
  }
}

void PtyProgram::Pump(int timeoutMs) {
  if (eof_) return;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs) > 0) ReadAvailable();
}

testing::AssertionResult PtyProgram::WaitForText(std::string_view needle, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    ReadAvailable();
    if (screen_.Text().find(needle) != std::string::npos) return testing::AssertionSuccess();
    int64_t left = deadline - NowMs();
    if (left <= 0 || eof_) {
      return testing::AssertionFailure() << "\"" << needle << "\" not shown"
                                         << (eof_ ? " (the program's output ended)" : "") << "; the screen:\n"
                                         << Dump();
    }
    Pump(static_cast<int>(left));
  }
}

testing::AssertionResult PtyProgram::WaitForQuiet(int quietMs, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    size_t before = output_.size();
    Pump(quietMs);
    ReadAvailable();
    if (output_.size() == before) return testing::AssertionSuccess();
    if (NowMs() >= deadline)
      return testing::AssertionFailure() << "output never stopped; the screen:\n" << Dump();
  }
}

void PtyProgram::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The program is not reading; keep its output flowing so that it can get to it.
      Pump(10);
    } else {
      return;
    }
  }
}

void PtyProgram::Reap(bool wait) {
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) return;
  exited_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int PtyProgram::WaitForExit(int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    Reap(false);
    if (exited_) break;
    int64_t left = deadline - NowMs();
    if (left <= 0) return -1;
    // Reading keeps the program from stalling on a full terminal; at its end the output is
    // over and only the exit remains to be seen.
    if (eof_) {
      usleep(2000);
    } else {
      Pump(static_cast<int>(left < 20 ? left : 20));
    }
  }
  // What was written just before the end is still in the terminal's buffer.
  ReadAvailable();
  return exitCode_;
}

termios PtyProgram::Modes() const {
  termios modes{};
  tcgetattr(master_, &modes);
  return modes;
}

void PtyProgram::Signal(int signal) {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

bool PtyProgram::Running() {
  Reap(false);
  return pid_ > 0 && !exited_;
}

std::string PtyProgram::Dump() const {
  std::string text;
  for (int row = 1; row <= screen_.Rows(); ++row) {
    text += (row < 10 ? " " : "") + std::to_string(row) + "|" + screen_.RowText(row) + "\n";
  }
  text += "cursor at column " + std::to_string(screen_.CursorColumn()) + ", row " +
          std::to_string(screen_.CursorRow()) + "\n";
  return text;
}

std::string BuiltProgram(std::string_view name) {
  // A suite run against another build (the sanitized one) names it in the environment.
  const char* dir = std::getenv("GORVIK_TEST_BUILD_DIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : GORVIK_BUILD_DIR) + "/" + std::string(name);
}

bool MakeSampleVorn(const std::string& prefix, std::filesystem::path* root, std::filesystem::path* vorn) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *root = pattern;
  *vorn = *root / "vorn";
  const std::string command = "'" + BuiltProgram("vornhost") + "' sample '" + vorn->string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace testsupport

/*
 * Turns a program's terminal output into a screen that tests can read. PtyProgram ties two parts
 * together: bytes read by the process go through onOutput into VtScreen::Feed, and answers
 * libvterm produces go through onReply back to the program. libvterm keeps the cells, which are
 * read on demand; cursor looks, bells and scrolled-off rows arrive through VtCallbacks and are
 * stored in the VtScreen. The waits alternate between reading output and looking at the result.
 */
#include "tests/support/pty_harness.h"

#include <vterm.h>

#include <chrono>
#include <cstdint>

namespace testsupport {

namespace {

// Terminal palette order to the PC's (the same swap both ways).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The lead byte's high bits give the length and each further byte carries six bits: 0x2550 becomes
// E2 95 90.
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
  // A cell can hold a base character followed by combining marks; a zero ends the list unless the
  // cell is full.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(out, cell.chars[i]);
}

void TrimRight(std::string& text) {
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
}

// The default is tested first because libvterm flags it apart from the colour's kind, which may be
// indexed or RGB as well.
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

// Colour 1 maps to 4, and bold lifts it to 12; colour 9 gives 12 directly, and bold then adds
// nothing. An RGB colour (-2) is treated like the default.
int CellColour::PcForeground() const {
  if (fg < 0) return bold ? 15 : 7;
  int index = fg & 15;
  int colour = index < 8 ? kPcColour[index] : 8 + kPcColour[index - 8];
  if (bold && colour < 8) colour += 8;
  return colour;
}

// The mask drops the bright bit, so 12 counts as 4 and gives 1. The result fits three bits, which
// leaves bit 7 of the attribute to blink.
int CellColour::PcBackground() const { return bg < 0 ? 0 : kPcColour[bg & 7]; }

// Bold colour 3 on background 4 gives 14 | 1 << 4 = 0x1E, or 0x9E when blinking. Reverse is not
// part of the result.
uint8_t CellColour::PcAttribute() const {
  return static_cast<uint8_t>(PcForeground() | PcBackground() << 4 | (blink ? 0x80 : 0));
}

// libvterm takes plain function pointers, so these are static and find their VtScreen through
// user, the pointer given at registration. Returning 1 marks the event as handled.
struct VtCallbacks {
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self->cursorVisible_ = value->boolean != 0; break;
      case VTERM_PROP_CURSORBLINK: self->cursorBlink_ = value->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE:
        self->cursorLook_ = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorLook::Underline
                            : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorLook::Bar
                                                                               : CursorLook::Block;
        break;
      default: break;
    }
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<VtScreen*>(user)->bells_;
    return 1;
  }
  // Builds the text cell by cell as RowText does, since the row has already left the screen and
  // can't be read from it later.
  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int i = 0; i < cols; ++i) AppendCell(line, cells[i]);
    TrimRight(line);
    static_cast<VtScreen*>(user)->scrollback_.push_back(line);
    return 1;
  }
  static void Output(const char* bytes, size_t len, void* user) {
    auto* self = static_cast<VtScreen*>(user);
    // Replies are dropped when nobody listens, as after PtyProgram's destructor has cleared the
    // handler.
    if (self->onReply) self->onReply(std::string_view(bytes, len));
  }
};

namespace {
// Entries go by position in libvterm's struct, so the nulls hold the places of events that are not
// followed.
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
  // libvterm takes rows before columns, the reverse of this constructor.
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  // Registered before the reset below, so the cursor properties the reset sets reach the fields
  // too.
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // Gives the alternate screen a buffer of its own; a program that switches to it leaves the main
  // screen's cells intact.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::Feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

// Rows count from 1 here and from 0 in libvterm; a row outside the screen gives an empty string.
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

// Blank rows keep their line, so line numbers match rows. Text that wraps onto the next row has a
// '\n' in it and won't match a search for the unbroken text.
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
  // A position outside the screen gives the default colours and no attributes.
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

PtyProgram::PtyProgram(const PtyOptions& options)
    : screen_(options.columns, options.rows), process_(options) {
  // The process is already running, but its output is read only on request, so nothing is missed
  // before the handlers are set. Both capture this, which is why the object must not be copied.
  process_.onOutput = [this](std::string_view bytes) { screen_.Feed(bytes); };
  screen_.onReply = [this](std::string_view bytes) { Send(bytes); };
}

PtyProgram::~PtyProgram() {
  // Members go in reverse order, process_ before screen_. Clearing both handlers first keeps
  // either from calling into the other during teardown.
  screen_.onReply = nullptr;
  process_.onOutput = nullptr;
}

testing::AssertionResult PtyProgram::WaitForText(std::string_view needle, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    process_.ReadAvailable();
    // Searched before the deadline and the end of output are checked, so a program's last words
    // still count and a timeout of 0 still gets one look.
    if (screen_.Text().find(needle) != std::string::npos) return testing::AssertionSuccess();
    int64_t left = deadline - NowMs();
    if (left <= 0 || process_.OutputEnded()) {
      return testing::AssertionFailure()
             << "\"" << needle << "\" not shown"
             << (process_.OutputEnded() ? " (the program's output ended)" : "") << "; the screen:\n"
             << Dump();
    }
    process_.Pump(static_cast<int>(left));
  }
}

// A round is quiet when the output did not grow during it. Output left unread from earlier makes
// the first round a noisy one, and another must follow. The deadline is checked after noisy rounds
// only.
testing::AssertionResult PtyProgram::WaitForQuiet(int quietMs, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    size_t before = process_.Output().size();
    process_.Pump(quietMs);
    process_.ReadAvailable();
    if (process_.Output().size() == before) return testing::AssertionSuccess();
    if (NowMs() >= deadline)
      return testing::AssertionFailure() << "output never stopped; the screen:\n" << Dump();
  }
}

std::string PtyProgram::Dump() const {
  std::string text;
  for (int row = 1; row <= screen_.Rows(); ++row) {
    // Pads to two digits so that the rows line up.
    if (row < 10) text += ' ';
    text += std::to_string(row);
    text += '|';
    text += screen_.RowText(row);
    text += '\n';
  }
  text += "cursor at column " + std::to_string(screen_.CursorColumn()) + ", row " +
          std::to_string(screen_.CursorRow()) + "\n";
  return text;
}

}  // namespace testsupport

/*
 * Takes the door from launch to a connected caller, collecting every setting in DoorState.
 * DoorStartup sets defaults, has ReadNodeConfig apply the command line and the node file, reads
 * the hand-off file, and then opens the port with the result. Later sources overwrite earlier
 * ones, so the order of these steps decides which setting counts. A bad setting or a dead port
 * ends the program with a log entry, while a read error in the node file is thrown as an
 * exception.
 */
#include "door/startup.h"

#include <algorithm>
#include <stdexcept>

#include "door/console.h"
#include "door/door_state.h"
#include "door/dos_time.h"
#include "door/handoff.h"
#include "door/in_the_way.h"
#include "door/numbers.h"
#include "door/sysop.h"
#include "interpreters/interpreters.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/board.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"
#include "serial/port.h"

namespace door {

namespace {

// Port1 to Port4 must stay consecutive and in order, because ApplyNodeLine subtracts Port1 to get
// the table index.
enum class NodeKeyword {
  Color = 0,
  Mono = 1,
  Unused = 2,  // accepted; nothing in the door uses what it gives
  BbsType = 3,
  Status = 4,
  BbsDrop = 5,
  Fossil = 6,
  NoReset = 7,
  NoOpen = 8,
  XFossil = 9,
  StatFore = 10,
  ComPort = 11,
  LockBaud = 12,
  Port1 = 13,
  Port2 = 14,
  Port3 = 15,
  Port4 = 16,
};

struct NodeKeywordEntry {
  const char* word;
  NodeKeyword keyword;
};

// Words are compared exactly, and the keyword arrives upper-cased, so entries must be in capitals.
constexpr NodeKeywordEntry NodeKeywords[] = {
    {"COLOR", NodeKeyword::Color},       {"MONO", NodeKeyword::Mono},
    {"SYSOPFIRST", NodeKeyword::Unused}, {"SYSOPLAST", NodeKeyword::Unused},
    {"BBSNAME", NodeKeyword::Unused},    {"PAUSECODE", NodeKeyword::Unused},
    {"BBSTYPE", NodeKeyword::BbsType},   {"STATUS", NodeKeyword::Status},
    {"BBSDROP", NodeKeyword::BbsDrop},   {"MAXTIME", NodeKeyword::Unused},
    {"FOSSIL", NodeKeyword::Fossil},     {"ALLNODES", NodeKeyword::Unused},
    {"NORESET", NodeKeyword::NoReset},   {"NOOPEN", NodeKeyword::NoOpen},
    {"DIGI", NodeKeyword::Unused},       {"XFOSSIL", NodeKeyword::XFossil},
    {"STATFORE", NodeKeyword::StatFore}, {"STATBACK", NodeKeyword::Unused},
    {"COLOR1", NodeKeyword::Unused},     {"COMPORT", NodeKeyword::ComPort},
    {"LOCKBAUD", NodeKeyword::LockBaud}, {"PORT1", NodeKeyword::Port1},
    {"PORT2", NodeKeyword::Port2},       {"PORT3", NodeKeyword::Port3},
    {"PORT4", NodeKeyword::Port4},
};

// Applies to each word of a node line separately, not to the whole line.
constexpr size_t kValueLimit = 80;

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void DropLeadingBlanks(std::string& text) {
  // For text that is all blanks the search gives npos; the min turns that into the full length, so
  // the text becomes empty.
  text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
}

void DropTrailingBlanks(std::string& text) {
  size_t last = text.find_last_not_of(' ');
  text.erase(last == std::string::npos ? 0 : last + 1);
}

// Expects text that starts with a word: "PORT1 3F8 4" becomes "3F8 4". With a single word nothing
// is left.
void DropFirstWord(std::string& text) {
  text.erase(0, std::min(text.size(), text.find(' ')));
  DropLeadingBlanks(text);
}

std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

// A hexadecimal port address; anything that is not one gives 0, as the decimal numbers do.
uint16_t HexToPort(const std::string& text) {
  // Eight hexadecimal digits just fill the 32 bits of value, so the sum below cannot overflow.
  if (text.empty() || text.size() > 8) return 0;
  uint32_t value = 0;
  for (char c : text) {
    // Capitals alone count as digits here; ConfigWord has already upper-cased the node file's
    // text.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return static_cast<uint16_t>(value);
}

void LocalLine(const std::string& text) { LocalConsoleWrite(text + "\r\n"); }

std::string Hex4(uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Takes four bits at a time from the top and keeps leading zeros, so 0x3F8 gives "03F8".
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
}

// The internal driver found no UART where the port table points (a table never filled under
// NORESET, an address with nothing behind it, a line that cannot be opened): the caller would
// get no byte and no hang-up would ever be seen, so the visit ends here, before the game day
// or the ledger is read. The sysop hears of it on the local screen and in the sysop's log.
[[noreturn]] void PortOpenFailure() {
  const uint8_t port = DoorState.ComPort;
  uint16_t bases[4];
  uint8_t irqs[4];
  // Asks the driver for its own table and not DoorState.PortBase, since under NORESET the two can
  // differ and the message should name the address really tried.
  serial::GetPortTable(bases, irqs);
  // A port outside 1..4 has no table entry and is reported with address 0000.
  const uint16_t base = port >= 1 && port <= 4 ? bases[port - 1] : 0;
  const std::string what = "COM" + std::to_string(port) + " did not answer at " + Hex4(base) + "h";
  LocalLine("");
  LocalLine(what + ", returning to BBS.");
  platform::LogEvent("start-up failed: " + what);
  platform::EndProgram(0);
}

// The PC is built as the node describes it: the caller's COM port has its chip where the
// driver's table will look for it, with the port's line in. Under NORESET the table stays
// empty, and no chip is put in.
void FitCallerPort() {
  const uint8_t port = DoorState.ComPort;
  if (port < 1 || port > 4) return;
  uint16_t bases[4];
  uint8_t irqs[4];
  // Reads what SetPortTable has stored, so this must run after that call and before OpenPort.
  serial::GetPortTable(bases, irqs);
  platform::FitComPort(port, bases[port - 1], irqs[port - 1]);
}

void ShowNodeOptionNote() {
  using screen::LocalWriteCodedLine;
  LocalWriteCodedLine("");
  LocalWriteCodedLine("  `%WOAH NELLY!");
  LocalWriteCodedLine("  `2As of VORN V3.26 the /N<node> option is no longer used.");
  LocalWriteCodedLine("");
  LocalWriteCodedLine("  Simply run VORN like this:  START.BAT 1 (for node 1) or ");
  LocalWriteCodedLine("  START.BAT 2 (for node 2) and so on.  Putting no number may");
  LocalWriteCodedLine("  screw things up.");
  LocalWriteCodedLine("");
  LocalWriteCodedLine("  (And make sure you switch to your VORN dir first!)");
  // Three seconds, so that the note can be read before start-up writes over it.
  DelayHundredths(300);
}

// value is whatever follows the letter without a gap: "/C2" arrives as 'C' and "2". Text that is
// no number gives 0 through TextToInt.
void ApplyOption(char letter, const std::string& value) {
  auto& s = DoorState;
  switch (letter) {
    case 'B': s.LockedBaud = TextToInt(value); break;
    case 'C': s.ComPort = static_cast<uint8_t>(TextToInt(value)); break;
    case 'L': s.ForceLocal = true; break;
    case 'N': ShowNodeOptionNote(); break;
    case 'P': s.DropPath = WithBackslash(value); break;
    default: break;  // /D, /E and /R are accepted; other letters are ignored
  }
}

// Cuts the line into up to three words, looks up the first and stores what the others give.
// Settings go straight into DoorState, so when a keyword is repeated the later line counts.
void ApplyNodeLine(const std::string& line) {
  auto cut = [](std::string text) { return text.substr(0, kValueLimit); };
  const std::string keyword = cut(ConfigWord(line, 1));
  const std::string value = cut(ConfigWord(line, 2));
  const std::string value3 = cut(ConfigWord(line, 3));
  const NodeKeywordEntry* entry = nullptr;
  for (const auto& e : NodeKeywords) {
    if (keyword == e.word) {
      entry = &e;
      break;
    }
  }
  // An unknown keyword is passed over quietly, whereas an unknown value for BBSTYPE or STATUS ends
  // start-up.
  if (entry == nullptr) return;
  auto& s = DoorState;
  switch (entry->keyword) {
    case NodeKeyword::Color: s.LocalColor = true; break;
    case NodeKeyword::Mono: s.LocalColor = false; break;
    case NodeKeyword::Unused: break;
    case NodeKeyword::BbsType: {
      const BbsTypeWord* found = nullptr;
      for (const auto& t : BbsTypeWords) {
        if (value == t.word) {
          found = &t;
          break;
        }
      }
      // StartupError does not return, so found is not null below.
      if (found == nullptr) StartupError("Invalid parameter :" + value);
      s.BbsType = found->type;
      break;
    }
    case NodeKeyword::Status:
      if (value == "OFF") {
        s.StatusLineOn = false;
      } else if (value == "ON") {
        s.StatusLineOn = true;
      } else {
        StartupError("Invalid parameter :" + value);
      }
      break;
    case NodeKeyword::BbsDrop: s.DropPath = WithBackslash(value); break;
    case NodeKeyword::Fossil: s.UseFossil = true; break;
    case NodeKeyword::NoReset: s.NoPortReset = true; break;
    // Kept for the record only: the port table is the node file's PORTk lines (or the
    // defaults) either way, and NORESET is what leaves the driver's table alone.
    case NodeKeyword::NoOpen: s.NoOpen = true; break;
    // The same as a FOSSIL line and a NOOPEN line together.
    case NodeKeyword::XFossil:
      s.UseFossil = true;
      s.NoOpen = true;
      break;
    case NodeKeyword::StatFore: s.StatusFore = static_cast<uint8_t>(TextToInt(value)); break;
    case NodeKeyword::ComPort: s.ComPort = static_cast<uint8_t>(TextToInt(value)); break;
    case NodeKeyword::LockBaud: s.LockedBaud = TextToInt(value); break;
    case NodeKeyword::Port1:
    case NodeKeyword::Port2:
    case NodeKeyword::Port3:
    case NodeKeyword::Port4: {
      // PORT3 gives 15 - 13 = 2, the third entry of the zero-based tables.
      const int k = static_cast<int>(entry->keyword) - static_cast<int>(NodeKeyword::Port1);
      // The address is read as hexadecimal and the interrupt line as decimal: "PORT1 3F8 4" stores
      // 0x3F8 and 4 at index 0.
      s.PortBase[k] = HexToPort(value);
      s.PortIrq[k] = static_cast<uint8_t>(TextToInt(value3));
      break;
    }
  }
}

[[noreturn]] void NodeFileFailure(const std::string& name, int err) {
  throw std::runtime_error("reading " + name + " failed: DOS error " + std::to_string(err));
}

}  // namespace

// Drops the words before the wanted one, then cuts at the next blank. For "  port1 3f8 4" and n =
// 2, "port1" goes first and the rest is cut to "3f8", returned as "3F8". A word the line does not
// have comes back empty.
std::string ConfigWord(const std::string& line, int n) {
  std::string text = line;
  DropLeadingBlanks(text);
  if (n >= 2) DropFirstWord(text);
  if (n == 3) DropFirstWord(text);
  text.erase(std::min(text.size(), text.find(' ')));
  DropTrailingBlanks(text);
  return UpperCase(text);
}

// Blanks inside the rest are kept; those around it are dropped.
std::string ConfigRest(const std::string& line) {
  std::string text = line;
  DropLeadingBlanks(text);
  DropFirstWord(text);
  DropTrailingBlanks(text);
  return text;
}

int ConfigWordCount(const std::string& line) {
  if (line.empty()) return 0;
  // A semicolon in the first or second place makes the line a comment.
  if (line[0] == ';' || (line.size() >= 2 && line[1] == ';')) return 0;
  int count = 0;
  // Stops at three, the highest word ConfigWord can reach, so longer lines also give 3.
  for (int n = 1; n <= 3; ++n) {
    if (!ConfigWord(line, n).empty()) ++count;
  }
  return count;
}

// Logs first, because EndProgram at the end does not come back.
void StartupError(const std::string& message) {
  platform::LogEvent("start-up failed: " + message);
  LocalLine("ERROR: " + message);
  screen::LocalWriteCodedLine("");
  screen::LocalWriteCodedLine(
      "  `0(HINT:  `2Use `%VORNCFG.EXE`2's (`0S`2)etup a node option.  You MUST have");
  screen::LocalWriteCodedLine("  a node defined, even to play locally.`0)");
  platform::EndProgram(0);
}

// Runs twice, before and after the node file, so it must give the same result each time. An
// argument without a slash is the node number, and the last one counts; NodeNumber is left alone
// when there is none.
void ParseCommandLine() {
  DoorState.ForceLocal = false;
  for (const std::string& raw : platform::ThePc().args) {
    // Makes "/l" and "/L" the same option.
    const std::string arg = UpperCase(raw);
    if (arg.size() >= 2 && arg[0] == '/') {
      ApplyOption(arg[1], arg.substr(2));
    } else {
      DoorState.NodeNumber = static_cast<int16_t>(TextToInt(arg));
    }
  }
}

// Sets every default before reading anything, so a setting found in neither the command line nor
// the node file has a known value.
void ReadNodeConfig() {
  namespace dos = platform::dos;
  auto& s = DoorState;
  s.BbsType = 1;
  s.LocalColor = true;
  s.StatusLineOn = true;
  s.UseFossil = false;
  s.NoPortReset = false;
  s.NoOpen = false;
  s.DropPath.clear();
  s.ComPort = 0;
  s.LockedBaud = 0;
  s.ForceLocal = false;

  // This first pass is needed for the node number, which names the file to open.
  ParseCommandLine();
  platform::SetLogNode(s.NodeNumber);
  const std::string name = "NODE" + IntToText(s.NodeNumber) + ".DAT";
  LocalLine("Loading " + name);

  // VORN and the other nodes may have it open meanwhile.
  dos::TextReader reader;
  // A node file is a few keyword lines: one far larger is nothing VORN wrote.
  constexpr int64_t kMostNodeFileBytes = 64 * 1024;
  if (int err = reader.Open(name, dos::kAccessRead | dos::kShareDenyNone, kMostNodeFileBytes);
      err != dos::kOk) {
    // A name taken by something unusable gets its own ending, apart from the message for a missing
    // file.
    if (err == dos::kNotPlainFile || dos::NameInTheWay(name)) EndForNameInTheWay(name);
    StartupError("Configuration file, " + name + ", is missing!");
  }
  std::string line;
  while (!reader.Eof()) {
    if (int err = reader.ReadLine(&line)) NodeFileFailure(name, err);
    if (ConfigWordCount(line) > 0) ApplyNodeLine(line);
  }
  // A read error looks like the end of the file; the next read answers it.
  if (int err = reader.ReadLine(&line)) NodeFileFailure(name, err);
  if (int err = reader.Close()) NodeFileFailure(name, err);

  // The second pass lets the command line win over the file: with LOCKBAUD 19200 in the file and
  // /B38400 given, LockedBaud ends as 38400.
  ParseCommandLine();
  platform::SetLogNode(s.NodeNumber);
  // Must follow the file, whose BBSTYPE line would otherwise replace the local type that /L asks
  // for.
  if (s.ForceLocal) s.BbsType = 1;
}

// The order matters throughout: the node settings come before the hand-off file, and both come
// before the port is touched.
void DoorStartup() {
  auto& s = DoorState;
  auto& screen = platform::Screen();
  screen::ResetAnsiEcho();
  s.ScreenRows = 25;
  s.LocalAnsi = false;
  InstallHotKeys();
  platform::dos::SetLockWaitGuard(LockWaitMustEnd);
  // The bottom row belongs to the sysop's status line.
  screen.ClrScr();
  screen.Window(1, 1, 80, s.ScreenRows - 1);
  // Stands when the command line names no node; ParseCommandLine does not set a default itself.
  s.NodeNumber = 1;
  s.StatusFore = 8;
  s.PortOpen = false;
  s.PendingKey = 0;
  s.StatusRedraw = true;
  // Filled before the node file is read, so each PORTk line replaces its own entry and the other
  // ports keep their defaults.
  serial::GetDefaultPortTable(s.PortBase, s.PortIrq);

  ReadNodeConfig();
  // Waits for ReadNodeConfig, since the node number is not settled before it.
  platform::dos::SetLockFileSpare(s.NodeNumber);
  platform::InstallFinalExitStep(platform::dos::DropLockFileSpare);
  OfferNodeToSysop();

  // Sets the window up afresh: rows 1 to 24 for the door, whatever the steps above left on the
  // screen.
  s.ScreenRows = 25;
  screen.ClrScr();
  screen.Window(1, 1, 80, s.ScreenRows - 1);
  SetLocalForeground(7);
  SetLocalBackground(1);
  s.DefaultForeground = 7;
  s.DefaultBackground = 1;
  const platform::DosTime now = platform::ThePc().clock->Now();
  s.StartHour = static_cast<int16_t>(now.hour);
  s.StartMinute = static_cast<int16_t>(now.minute);
  s.StartSecond = static_cast<int16_t>(now.second);

  // Must come before the port is opened: it supplies the caller's speed, replaces ComPort and
  // LockedBaud from the node settings, and turns on LocalMode when the port is 0.
  ReadHandoffFile();

  // Comes before the driver is opened, so that FitCallerPort and OpenPort find the node's
  // addresses in the table.
  if (!s.NoPortReset) serial::SetPortTable(s.PortBase, s.PortIrq);
  if (!s.LocalMode) {
    if (s.UseFossil) {
      serial::SelectFossilDriver();
    } else {
      serial::SelectInternalDriver();
      // The chip has to be in place before OpenPort looks for it.
      FitCallerPort();
    }
    serial::OpenPort(s.ComPort);
    // A locked speed wins over the caller's: LockedBaud 38400 with BaudRate 14400 opens at 38400,
    // and LockedBaud 0 opens at 14400.
    serial::SetPortSpeed(static_cast<uint32_t>(s.LockedBaud != 0 ? s.LockedBaud : s.BaudRate));
    s.PortOpen = true;
    // A FOSSIL driver that fails gives a warning for two seconds and start-up goes on; with the
    // internal driver the same result ends the visit.
    if (s.UseFossil && !serial::PortLayer.PortOpenResult) {
      LocalLine("");
      LocalLine("Fossil was not initialized properly! You should change to INTERNAL");
      LocalLine("communications routines, pal.");
      DelayHundredths(200);
    }
    if (!s.UseFossil && !serial::PortLayer.PortOpenResult) PortOpenFailure();
  }
  s.DesqviewPresent = platform::DesqviewInstallCheck();

  s.CurrentForeground = s.DefaultForeground;
  s.CurrentBackground = s.DefaultBackground;
  if (s.GraphicsMode == 3) {
    SetForeground(s.StatusFore);
    SetBackground(1);
  }
  // Done after ReadHandoffFile has passed the names to the log, so the log gets them as the file
  // spells them, while the door uses capitals and at most 30 characters of each.
  s.UserFirstName = UpperCase(s.UserFirstName).substr(0, 30);
  s.UserLastName = UpperCase(s.UserLastName).substr(0, 30);
}

}  // namespace door

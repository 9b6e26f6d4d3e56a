// Reading the drop files of BBSes: DOOR32.SYS and DOOR.SYS.
#include "vornhost/drop_file.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace vornhost {

namespace {

// Turns the raw text of a drop file into a DropFile, or into false with a message saying what
// failed. ReadDropFile resets the result, splits the text into cleaned lines, tells the format
// from the first one and passes them to ReadDoor32 or ReadDoorSys, which find each field by its
// line number. Both index the lines directly, so each checks their count first. NameKey stands
// beside the parsing and brings names into one form for comparison.
constexpr size_t kMaxLineLength = 255;
constexpr size_t kMaxLines = 200;

// Lines ending in CR LF or LF; control characters taken out, each cut to its longest.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size() && lines.size() < kMaxLines; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      // An empty line is kept too: dropping it would shift every field after it.
      lines.push_back(line);
      line.clear();
    } else if (c == 26) {
      break;  // the end-of-file byte of DOS editors
    } else if (c >= 32 && c != 127 && line.size() < kMaxLineLength) {
      line += static_cast<char>(c);
    }
  }
  // Keeps a last line that has no line feed, or that byte 26 cut short.
  if (!line.empty() && lines.size() < kMaxLines) lines.push_back(line);
  return lines;
}

std::string Trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// A number of at most nine digits with blanks around it.
bool Number(const std::string& text, long* value) {
  const std::string digits = Trimmed(text);
  // Nine digits fit a 32-bit long, so strtol cannot overflow. A sign fails the digit test, so no
  // value is negative.
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  *value = std::strtol(digits.c_str(), nullptr, 10);
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string NameKey(const std::string& name) {
  std::string key;
  for (char c : Upper(name)) {
    // Skips leading blanks and all but the first of a run, so at most one is left to remove at the
    // end: "  Kael   Ashford " gives "KAEL ASHFORD".
    if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
    key += c;
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

namespace {

bool Fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

bool ReadDoor32(const std::vector<std::string>& lines, DropFile* drop, std::string* error) {
  if (lines.size() < 11)
    return Fail(error, "DOOR32.SYS has " + std::to_string(lines.size()) + " lines, not 11");
  long kind = 0, handle = 0, baud = 0, minutes = 0, emulation = 0, node = 0;
  if (!Number(lines[0], &kind) || kind > 2) return Fail(error, "line 1 (the line kind) is not 0, 1 or 2");
  drop->line = kind == 0 ? CallerLine::Local : kind == 1 ? CallerLine::Serial : CallerLine::Telnet;
  if (!Number(lines[1], &handle) || handle > 65535) {
    // A local caller needs no handle, so an unreadable one becomes -1 instead of an error.
    if (kind != 0) return Fail(error, "line 2 (the line's handle) is not a descriptor number");
    handle = -1;
  }
  drop->handle = static_cast<int>(handle);
  drop->baud = Number(lines[2], &baud) ? static_cast<int32_t>(baud) : 0;
  drop->realName = Trimmed(lines[5]);
  drop->alias = Trimmed(lines[6]);
  if (!Number(lines[8], &minutes)) return Fail(error, "line 9 (minutes left) is not a number");
  drop->minutesLeft = static_cast<int>(minutes > 32767 ? 32767 : minutes);
  // Only a readable 0 turns ANSI off; an unreadable field leaves it on.
  drop->ansi = !Number(lines[9], &emulation) || emulation != 0;
  if (!Number(lines[10], &node) || node < 1 || node > kMaxDropNode)
    return Fail(error, "line 11 (the node) is not a number from 1 to " + std::to_string(kMaxDropNode));
  drop->node = static_cast<int>(node);
  return true;
}

bool ReadDoorSys(const std::vector<std::string>& lines, DropFile* drop, std::string* error) {
  if (lines.size() < 20)
    return Fail(error, "DOOR.SYS has " + std::to_string(lines.size()) + " lines, not at least 20");
  const std::string port = Upper(Trimmed(lines[0]));
  long com = 0, baud = 0, node = 0, minutes = 0;
  // The caller has already matched "COM", so only the number and colon are checked. "COM12:" has
  // six characters, and substr(3, 2) gives "12"; the minimum of five leaves room for one digit.
  if (port.size() < 5 || port.back() != ':' || !Number(port.substr(3, port.size() - 4), &com) || com > 255)
    return Fail(error, "line 1 (the COM port) is not COM<n>:");
  drop->line = com == 0 ? CallerLine::Local : CallerLine::Serial;
  drop->handle = static_cast<int>(com);
  drop->baud = Number(lines[1], &baud) ? static_cast<int32_t>(baud) : 0;
  if (!Number(lines[3], &node) || node < 1 || node > kMaxDropNode)
    return Fail(error, "line 4 (the node) is not a number from 1 to " + std::to_string(kMaxDropNode));
  drop->node = static_cast<int>(node);
  drop->realName = Trimmed(lines[9]);
  if (!Number(lines[18], &minutes)) return Fail(error, "line 19 (minutes left) is not a number");
  drop->minutesLeft = static_cast<int>(minutes > 32767 ? 32767 : minutes);
  drop->ansi = Upper(Trimmed(lines[19])) == "GR";
  drop->alias = lines.size() >= 36 ? Trimmed(lines[35]) : "";
  return true;
}

}  // namespace

bool ReadDropFile(const std::string& text, DropFile* drop, std::string* error) {
  *drop = DropFile();
  if (text.size() > kMaxDropFileBytes) return Fail(error, "the drop file is larger than any drop file");
  const std::vector<std::string> lines = Lines(text);
  if (lines.empty()) return Fail(error, "the drop file is empty");
  // Safe to index only after the empty check. A first line starting with COM in either case means
  // DOOR.SYS; anything else is read as DOOR32.SYS.
  drop->door32 = Upper(Trimmed(lines[0])).rfind("COM", 0) != 0;
  const bool read = drop->door32 ? ReadDoor32(lines, drop, error) : ReadDoorSys(lines, drop, error);
  // One of the two names is enough.
  if (read && drop->realName.empty() && drop->alias.empty())
    return Fail(error, "the drop file names no caller");
  return read;
}

}  // namespace vornhost

#pragma once
// The drop file a BBS writes for a door: DOOR32.SYS (eleven lines, the line kind and its
// handle first) or the long DOOR.SYS. Both are outside input: every field is checked.
#include <cstdint>
#include <string>

namespace vornhost {

enum class CallerLine { Local, Serial, Telnet };

struct DropFile {
  bool door32 = false;  // DOOR32.SYS; else DOOR.SYS
  CallerLine line = CallerLine::Local;
  int handle = -1;  // DOOR32.SYS: the line's descriptor; DOOR.SYS: the COM port (0 local)
  int32_t baud = 0;
  std::string realName;
  std::string alias;  // empty when the file gives none
  int minutesLeft = 0;
  bool ansi = true;
  int node = 1;
};

constexpr size_t kMaxDropFileBytes = 64 * 1024;
constexpr int kMaxDropNode = 999;

// Reads the text of a drop file; false with what is wrong in *error.
bool ReadDropFile(const std::string& text, DropFile* drop, std::string* error);

// A name as names are compared: upper case, single blanks, none at either end.
std::string NameKey(const std::string& name);

// vornhost door: GORVIK for the caller a BBS's drop file names. lineOverride ("" for none:
// local, stdio, fd:N or a device) says where the caller is when the board's file cannot;
// charset ("" to leave GORVIK_CHARSET as it is) what the caller's terminal speaks.
int DoorCommand(const std::string& dir, const std::string& dropPath, const std::string& lineOverride,
                const std::string& charset);

}  // namespace vornhost

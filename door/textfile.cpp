#include "door/textfile.h"

#include "door/console.h"
#include "door/door_state.h"
#include "platform/dos/dos_files.h"

namespace door {

namespace {}  // namespace

int FileCodeForeground(uint8_t code) {
  if (code >= '1' && code <= '9') return code - '0';
  switch (code) {
    case '0': return 10;
    case '!': return 11;
    case '@': return 12;
    case '#': return 13;
    case '$': return 14;
    case '%': return 15;
    case '^': return 16;
    default: return -1;
  }
}

void ShowTextFile(const std::string& name) {
  const bool rememberedAnsi = DoorState.LocalAnsi;
  // ANSI sequences in the file must look on the local screen as they do on the caller's.
  DoorState.LocalAnsi = true;
  platform::dos::TextReader file;
  if (file.Open(name) != platform::dos::kOk) {
    DoorWriteLine("File " + name + " missing - please inform sysop");
    DoorState.LocalAnsi = rememberedAnsi;
    return;
  }
  // A read error ends the display like the end of the file: what was read has been shown.
  auto next = [&file](uint8_t* ch) {
    bool eof = false;
    return file.ReadChar(ch, &eof) == platform::dos::kOk && !eof;
  };
  // A wall of any size is watched as a wait is: a caller who hangs up in the middle of it
  // ends the visit at once.
  constexpr int kGuardEvery = 256;
  int16_t baseline = DoorState.MinutesShown;
  int lastSecond = -1, sinceGuard = 0;
  uint8_t ch = 0;
  while (next(&ch)) {
    if (++sinceGuard == kGuardEvery || ch == '\n') {
      sinceGuard = 0;
      GuardOutput(baseline, &lastSecond);
    }
    // Keys pressed meanwhile are eaten, so that they do not answer the next prompt.
    if (KeyWaiting()) {
      GetKey();
      baseline = DoorState.MinutesShown;
    }
    if (ch != '`') {
      DoorWrite(std::string(1, static_cast<char>(ch)));
      continue;
    }
    if (!next(&ch)) break;
    if (int colour = FileCodeForeground(ch); colour >= 0) {
      SetForeground(static_cast<uint8_t>(colour));
    } else if (ch == 'c') {
      ClearScreen();
      DoorWriteLine("");
      DoorWriteLine("");
    } else if (ch == 'r') {
      if (!next(&ch)) break;
      if (ch >= '1' && ch <= '8') SetBackground(static_cast<uint8_t>(ch - '0'));
    }
  }
  file.Close();
  DoorState.LocalAnsi = rememberedAnsi;
  SetForeground(DoorState.DefaultForeground);
}

}  // namespace door

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "door/video.h"
#include "installer/installer.h"
#include "interpreters/interpreters.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_keys.h"
#include "platform/program/program_end.h"

namespace installer {

std::string InstallerDirectory;
std::string GameDirectory{DefaultGameDirectory};
int16_t MenuSelection = 1;
bool InsertMode = true;
DosScreenSave SavedDosScreen;

namespace {

using screen::LocalWriteCoded;
using screen::LocalWriteCodedLine;

constexpr std::string_view kProgramName = "GWCFG.EXE";

void SaveDosScreen() {
  platform::TextScreen& s = platform::Screen();
  std::memcpy(SavedDosScreen.cells, s.Memory(), sizeof SavedDosScreen.cells);
  SavedDosScreen.column = s.CursorColumn();
  SavedDosScreen.row = s.CursorRow();
}

void RestoreDosScreen() {
  platform::TextScreen& s = platform::Screen();
  std::memcpy(s.Memory(), SavedDosScreen.cells, sizeof SavedDosScreen.cells);
  s.SetCursorAbsolute(SavedDosScreen.column, SavedDosScreen.row);
}

// The one-line report starts on a line of its own wherever the cursor was left.
void ReportLine(const std::string& text) {
  platform::TextScreen& s = platform::Screen();
  std::string line = (s.WhereX() > 1 ? "\r\n" : "") + text + "\r\n";
  s.Write(line);
  // Without a terminal of its own the screen is seen by nobody; the report must be.
  if (platform::ThePc().view == nullptr) platform::WriteStandardOutput(line);
}

// The DOS error a failure of the shared file routines names in its message, if any.
int DosErrorIn(const std::string& message) {
  size_t at = message.rfind("DOS error ");
  if (at == std::string::npos) return 0;
  return std::atoi(message.c_str() + at + std::strlen("DOS error "));
}

void DrawMenu() {
  door::HideCursor();
  LocalWriteCoded("\f");
  LocalWriteCodedLine(std::string("`r0`8 GeRViKS wOrLd  `%v0.2\xE1  `1[`9by ") + std::string(AuthorHandle) +
                      "`1]");
  LocalWriteCodedLine(" `1[`9Put together on a homemade compiler`1]  `1[`9Home: The Lantern Cellar BBS`1]");
  LocalWriteCodedLine("`8-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  LocalWriteCodedLine("");
  LocalWriteCodedLine(" `3[ ] `%(`9I`%)nstall Gorviks World to 3RDPARTY.DAT");
  LocalWriteCodedLine(" `3[ ] `%(`9U`%)ninstall Gorviks World ");
  LocalWriteCodedLine(" `3[ ] `%(`9Q`%)uit To Dos");
  LocalWriteCodedLine("");
  LocalWriteCodedLine("  `2Your Current Directory be `%" + InstallerDirectory + "`0.");
}

}  // namespace

std::string DirectoryOfProgram(const std::string& programPath) {
  std::string dir =
      programPath.substr(0, programPath.size() - std::min(programPath.size(), kProgramName.size()));
  // A Linux path keeps Linux separators; anything else is a DOS path.
  char separator = !programPath.empty() && programPath[0] == '/' ? '/' : '\\';
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += separator;
  return dir;
}

void InstallerStartup() {
  LocalWriteCodedLine("loading..");
  SaveDosScreen();
  InstallerDirectory = DirectoryOfProgram(platform::ThePc().programPath);
}

void MenuLoop() {
  for (;;) {
    DrawMenu();
    char choice = SelectMenuKey("IUQ", 3, 5, 0);
    if (choice == 'Q') return;
    if (choice == 'U') {
      platform::Screen().GotoXY(1, 10);
      UninstallModule();
    } else if (choice == 'I') {
      platform::Screen().GotoXY(1, 10);
      InstallModule();
    }
  }
}

// Ctrl-C at any prompt: the sysop's screen as at the start, and whatever the prompt would
// have led to left undone.
void InterruptedExit() {
  door::UnderlineCursor();
  LocalWriteCoded("`r0`c");
  RestoreDosScreen();
  platform::Screen().Write("GWCFG interrupted.\r\n");
  platform::EndProgram(kInterruptedExitCode);
}

void InstallerExit() {
  door::UnderlineCursor();
  LocalWriteCoded("`r0`c");
  RestoreDosScreen();
  platform::EndProgram(0);
}

void RunInstaller() {
  try {
    InstallerStartup();
    MenuLoop();
    InstallerExit();
  } catch (const std::exception& failure) {
    // A shared routine that met a file failure it has no answer for.
    int code = DosErrorIn(failure.what());
    ReportLine(std::string("GWCFG stopped: ") + failure.what());
    platform::EndProgram(code != 0 ? code : platform::dos::kAccessDenied);
  }
}

void FatalErrorStop(int dosError) {
  ReportLine("GWCFG stopped: DOS error " + std::to_string(dosError) + ".");
  platform::EndProgram(dosError);
}

void CheckDos(int dosError) {
  if (dosError != platform::dos::kOk) FatalErrorStop(dosError);
}

Key ReadInstallerKey() {
  platform::Keyboard& keyboard = *platform::ThePc().keyboard;
  // GWCFG is nothing but its prompts: with no key to come it would wait for ever.
  if (keyboard.Closed()) {
    std::fputs("GWCFG: no terminal to read keys from; run it at a terminal, in the foreground.\n", stderr);
    platform::EndProgram(kNoTerminalExitCode);
  }
  Key key;
  key.ch = keyboard.ReadKey();
  if (key.ch == 0) {
    key.scan = keyboard.ReadKey();
  } else if (key.ch == platform::kCtrlC) {
    InterruptedExit();
  }
  return key;
}

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCase(std::string text) {
  for (char& c : text) c = UpperCase(c);
  return text;
}

void ResetInstaller() {
  InstallerDirectory.clear();
  GameDirectory = DefaultGameDirectory;
  MenuSelection = 1;
  InsertMode = true;
  SavedDosScreen = DosScreenSave();
}

}  // namespace installer

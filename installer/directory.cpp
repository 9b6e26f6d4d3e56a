/*
 * Settles which directory holds the game and keeps it in GORVIK.CFG. Both searches load the stored
 * directory into GameDirectory, which the prompt then proposes and overwrites and the file checks
 * read. File names are appended to it as it stands, so a typed directory must bring its closing
 * separator; an empty one leaves the bare file name.
 */
#include <string>

#include "installer/installer.h"
#include "interpreters/interpreters.h"
#include "platform/dos/dos_files.h"

namespace installer {

namespace {

namespace dos = platform::dos;
using screen::LocalWriteCoded;
using screen::LocalWriteCodedLine;

constexpr const char* kConfigName = "GORVIK.CFG";

std::string ConfigPath() { return InstallerDirectory + kConfigName; }

// What the sysop typed, as GWCFG keeps it: upper case, no blanks behind.
std::string AskDirectory() {
  LocalWriteCoded("  Directory :");
  // Column and row 0 start the field where the prompt left the cursor. Typing over the proposal
  // pads the text with blanks, which the erase below takes off.
  std::string text = EditField(GameDirectory, 0, 0, 60, 5, 15);
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  GameDirectory = UpperCase(text);
  LocalWriteCodedLine("");
  LocalWriteCoded("  `9That path is.");
  for (int i = 0; i < 3; ++i) DotPause();
  return GameDirectory;
}

}  // namespace

void ReadInstallerConfig() {
  // Stands while there is no config file; otherwise the file's first line replaces it, even an
  // empty one.
  GameDirectory = DefaultGameDirectory;
  if (!dos::FileExists(ConfigPath())) return;
  dos::TextReader reader;
  CheckDos(reader.Open(ConfigPath()));
  std::string line;
  CheckDos(reader.ReadLine(&line));
  CheckDos(reader.Close());
  GameDirectory = line;
}

// The door's files may lie in VORN's directory, which others can write: the file is made
// anew beside and renamed into place, never written through what is at its name.
void WriteInstallerConfig() { CheckDos(dos::ReplaceFile(ConfigPath(), GameDirectory + "\r\n")); }

bool LocateGameForInstall() {
  ReadInstallerConfig();
  for (;;) {
    LocalWriteCodedLine("");
    LocalWriteCodedLine("  `8Please tell me where your VORN.EXE is.");
    AskDirectory();
    if (dos::FileExists(GameDirectory + "VORN.EXE")) break;
    LocalWriteCodedLine("`bBAD`2!");
    LocalWriteCodedLine("");
    LocalWriteCodedLine("  `%DoH! VORN.EXE isn't in there.  Try again!");
  }
  // Reached only once VORN.EXE is found, so a directory that failed the check is not stored.
  WriteInstallerConfig();
  LocalWriteCodedLine("`%VERIFIED`2!");
  LocalWriteCodedLine("");
  return true;
}

// Asks once at most, unlike the install loop: a second miss returns false after a key, and the
// config file is not rewritten.
bool LocateGameForUninstall() {
  ReadInstallerConfig();
  LocalWriteCodedLine("");
  LocalWriteCoded("  `9Attempting to locate your 3RDPARTY.DAT file.");
  DotPause();
  DotPause();
  LocalWriteCodedLine("");
  if (dos::FileExists(GameDirectory + "3rdparty.dat")) return true;

  LocalWriteCodedLine("");
  LocalWriteCodedLine("  `8Could you like tell me the directory 3RDPARTY.DAT is in?");
  AskDirectory();
  if (dos::FileExists(GameDirectory + "3rdparty.dat")) {
    LocalWriteCodedLine("`%VERIFIED`2!");
    LocalWriteCodedLine("");
    return true;
  }
  LocalWriteCodedLine("`bBAD`2!");
  LocalWriteCodedLine("");
  LocalWriteCodedLine("  `%DoH! 3RDPARTY.DAT isn't in there.  Try again.");
  InstallerPause();
  return false;
}

}  // namespace installer

#pragma once
// GWCFG: the sysop's installer. It finds VORN's directory, adds or removes the module's entry
// in 3RDPARTY.DAT, resets the wall, announces the module and deletes its files on request.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/text_screen.h"

namespace installer {

// Program-wide state, alive for the whole run.
extern std::string InstallerDirectory;  // GWCFG's own directory, ending in a separator
extern std::string GameDirectory;       // put in front of VORN's file names as it is
extern int16_t MenuSelection;
extern bool InsertMode;

// The DOS screen as it was when GWCFG started.
struct DosScreenSave {
  uint8_t cells[platform::TextScreen::kBytes] = {};
  int column = 1, row = 1;
};
extern DosScreenSave SavedDosScreen;

inline constexpr std::string_view DefaultGameDirectory = "C:\\VORN\\";
inline constexpr std::string_view AuthorHandle = "Grimwick";
inline constexpr std::string_view ModuleTitle = "`1G`9o`7rvi`9k`1s `8World";

// The whole program: start-up, menu loop, exit.
void RunInstaller();
void InstallerStartup();
void MenuLoop();
[[noreturn]] void InstallerExit();
[[noreturn]] void InterruptedExit();              // Ctrl-C at a prompt
inline constexpr int kInterruptedExitCode = 130;  // as a shell reports an interrupted program
inline constexpr int kNoTerminalExitCode = 1;
std::string DirectoryOfProgram(const std::string& programPath);

// The fatal error stop: a one-line report, the DOS error number as exit code, no restore.
[[noreturn]] void FatalErrorStop(int dosError);
void CheckDos(int dosError);  // the stop for any error but 0

// A key as the keyboard gives it: a character, or 0 and the scan code of an extended key.
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool Extended() const { return ch == 0; }
};
Key ReadInstallerKey();
char UpperCase(char c);
std::string UpperCase(std::string text);

// Interactive tools.
char SelectMenuKey(std::string_view keys, uint8_t column, uint8_t firstRow, uint8_t preset);
std::string EditField(const std::string& initial, uint8_t column, uint8_t row, int16_t maxLength,
                      uint8_t background, uint8_t foreground);
void InstallerPause();
void DotPause();

// VORN's directory and GORVIK.CFG.
void ReadInstallerConfig();  // GameDirectory := the default, or GORVIK.CFG's first line
void WriteInstallerConfig();
bool LocateGameForInstall();
bool LocateGameForUninstall();

// The two operations.
void InstallModule();
void AnnounceModule();
void UninstallModule();
void DeleteAnnounced(const std::string& name);
std::string WallLine();

void ResetInstaller();  // program-start state (tests run several programs in one process)

}  // namespace installer

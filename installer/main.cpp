/*
 * Entry point of the installer program. Command-line options are answered first, and only a run
 * without them goes on to start the PC layer. The interpreters and the installer keep their state
 * in globals, so both are reset before RunInstaller takes over. What RunProgram returns becomes
 * the exit code.
 */
#include "installer/installer.h"
#include "interpreters/interpreters.h"
#include "platform/host/real_pc.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/program_options.h"

namespace {

// The codes 1 and 130 at the end repeat kNoTerminalExitCode and kInterruptedExitCode from
// installer/installer.h, and 3RDPARTY.HOL and GORVIK.BAK repeat names used in
// installer/install.cpp. A change there has to be made here by hand.
constexpr const char* kHelp =
    "usage: GWCFG.EXE\n"
    "       GWCFG.EXE --help | --version\n"
    "\n"
    "The installer of Gorviks World, a module of the door game VORN. Run it in a\n"
    "terminal of at least 80 x 25, from the directory GORVIK.EXE lies in. Its menu:\n"
    "  (I)nstall    adds the module to VORN's list of add-on programs (3RDPARTY.DAT),\n"
    "               starts a fresh message wall and can announce the module\n"
    "  (U)ninstall  takes the module out of the list and can delete its files\n"
    "  (Q)uit\n"
    "VORN's directory is typed WITH its trailing separator (/srv/vorn/).\n"
    "\n"
    "Environment:\n"
    "  GORVIK_DRIVE_C (any letter)  the directory a DOS drive letter stands for in\n"
    "                               the paths typed (C:\\VORN\\)\n"
    "\n"
    "Files:\n"
    "  GORVIK.CFG      beside GWCFG.EXE: VORN's directory, remembered\n"
    "  VORN.EXE        looked for in VORN's directory\n"
    "  3RDPARTY.DAT    VORN's list of add-on programs; the module's entry added or\n"
    "                  taken out (3RDPARTY.HOL while it is rewritten)\n"
    "  wall.dat        the message wall, emptied at install\n"
    "  LOGNOW.TXT      the daily news, bar.txt the bar: the announcement\n"
    "                  (GORVIK.BAK while bar.txt is rewritten)\n"
    "  GORVIK.DAT      the module's visit ledger, deleted with the module's files\n"
    "\n"
    "Exit code: 0; the DOS error number when a file cannot be read or written (2, 3,\n"
    "5, 101 ...); 2 for a wrong argument; 1 without a terminal to read keys from;\n"
    "130 when Ctrl-C ends it at a prompt (nothing more is written).\n";

}  // namespace

// GWCFG: the sysop runs it at the prompt of the node's own screen.
int main(int argc, char** argv) {
  // A negative code means there was nothing to answer and the program goes on; 0 or more ends it
  // here, before the screen is touched.
  if (int code =
          platform::AnswerStandardOptions(argc, argv, "GWCFG.EXE", "Gorviks World installer", kHelp, true);
      code >= 0)
    return code;
  platform::StartRealPc(argc, argv);
  screen::ResetInterpreters();
  installer::ResetInstaller();
  return platform::RunProgram(installer::RunInstaller);
}

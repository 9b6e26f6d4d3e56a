/*
 * Runs one visit from the command line to the exit code. Standard options are answered first and
 * can end the run before anything else starts. Otherwise the PC layer, the serial port layer, the
 * multitasker check and the screen interpreters are started in that order, and only then is the
 * module's game handed to the program runner.
 */
#include "door/door_state.h"
#include "door/guards.h"
#include "interpreters/interpreters.h"
#include "module/module.h"
#include "platform/host/real_pc.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/program_options.h"
#include "serial/port.h"

namespace {

// The adjacent literals join into one string, so each line has to carry its own \n. Nothing ties
// the text to the code that reads the options, variables and files, so a change there must be
// repeated here by hand.
constexpr const char* kHelp =
    "usage: GORVIK.EXE NODE [/B<speed>] [/C<port>] [/L] [/P<path>] [/N] [/D] [/E] [/R]\n"
    "       GORVIK.EXE --help | --version\n"
    "\n"
    "Gorviks World, an in-game module of the door game VORN. VORN starts it for a\n"
    "caller on the caller's node, in VORN's directory, with the node number as its\n"
    "argument, after writing INFO.<n>. Started without any argument it only says so.\n"
    "\n"
    "Options (any case; they beat NODE<n>.DAT, and INFO.<n> beats both):\n"
    "  /B<speed>   locked speed of the port\n"
    "  /C<port>    COM port (1 to 4)\n"
    "  /L          local: no port, BBS type LOCAL\n"
    "  /P<path>    the BBS's drop-file directory\n"
    "  /N          no longer used; shows a note\n"
    "  /D /E /R    accepted and ignored\n"
    "\n"
    "Environment:\n"
    "  GORVIK_COM1..GORVIK_COM4  what a COM port is connected to: a device (a serial\n"
    "                            tty or a pty), fd:N (a descriptor left open; a socket\n"
    "                            is spoken to as telnet) or stdio; unset, COM n is\n"
    "                            /dev/ttyS<n-1>\n"
    "  GORVIK_CHARSET            what the caller's terminal speaks: cp437 (the\n"
    "                            default), utf8, or auto (the terminal is asked at the\n"
    "                            start of the visit; no answer means cp437)\n"
    "  GORVIK_LOG                the sysop's log, instead of GORVIK.LOG beside\n"
    "                            GORVIK.EXE\n"
    "\n"
    "Files (in the directory it is started in, names in any case):\n"
    "  NODE<n>.DAT   the node's configuration; read\n"
    "  INFO.<n>      the caller, as VORN wrote it; read\n"
    "  TIME.DAT      VORN's game day; read under the lock file TIME.DAX\n"
    "  PLAYER.DAT    the players; the caller's record is read and written back\n"
    "  LOGNOW.TXT    the daily news; appended\n"
    "  GORVIK.DAT    who has visited today; under the lock file GORVIK.DAX\n"
    "  wall.dat      the message wall\n"
    "\n"
    "Exit code: 0 however the visit ends; 2 for a wrong option.\n";

}  // namespace

// GORVIK: VORN starts it on a node, in VORN's directory, with the node number as argument.
int main(int argc, char** argv) {
  // Zero is an answer too, so the test is for 0 or more and not for nonzero: 0 or 2 ends the
  // program with that exit code, while a negative value lets the visit go on.
  if (int code = platform::AnswerStandardOptions(argc, argv, "GORVIK.EXE", "Gorviks World", kHelp, false);
      code >= 0)
    return code;
  // Kept after the options, so a run that only answers one of them starts none of the layers
  // below.
  platform::StartRealPc(argc, argv);
  serial::ResetPortLayer();
  door::DetectMultitasker();
  screen::ResetInterpreters();
  // RunModule is passed, not called, and returns nothing: the runner decides when it runs and
  // alone supplies the exit code.
  return platform::RunProgram(module::RunModule);
}

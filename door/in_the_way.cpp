/*
 * Writes the log entry before anything goes to the screen, then names the file and adds the
 * closing words in lost. EndProgram comes last, so callers need no path after it.
 */
#include "door/in_the_way.h"

#include "door/console.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace door {

void EndForNameInTheWay(const std::string& name, const std::string& lost) {
  platform::LogEvent("visit ended: a file's name is taken by something else", name);
  DoorWriteLine("");
  SetForeground(4);
  DoorWrite("  ERROR: ");
  SetForeground(15);
  DoorWriteLine(name + " is in the way: not a file of this board that can be used.");
  SetForeground(2);
  DoorWriteLine("  Please ask your sysop to remove it.  " + lost);
  platform::EndProgram(0);
}

}  // namespace door

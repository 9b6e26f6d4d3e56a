#include "door/door_state.h"
#include "door/guards.h"
#include "module/module.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"
#include "serial/port.h"

// GORVIK: VORN starts it on a node, in VORN's directory, with the node number as argument.
int main(int argc, char** argv) {
  platform::StartRealPc(argc, argv);
  serial::ResetPortLayer();
  door::DetectMultitasker();
  screen::ResetInterpreters();
  return platform::RunProgram(module::RunModule);
}

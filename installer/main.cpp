#include "installer/installer.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"

// GWCFG: the sysop runs it at the prompt of the node's own screen.
int main(int argc, char** argv) {
  platform::StartRealPc(argc, argv);
  screen::ResetInterpreters();
  installer::ResetInstaller();
  return platform::RunProgram(installer::RunInstaller);
}

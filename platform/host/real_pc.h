#pragma once
// This process's real PC on Linux.

namespace platform {

// Sets up the real PC on this process: clock, local keyboard and screen view when stdin and
// stdout are a terminal, the speaker, signal handling, the COM ports' lines as the environment
// names them, the sysop's log beside the program. Tests set up fakes instead.
void StartRealPc(int argc, char** argv);

}  // namespace platform

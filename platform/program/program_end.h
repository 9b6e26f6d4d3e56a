#pragma once
// The end of the program. Every end (a normal end, an error stop, a signal, an unexpected
// failure thrown by the layer) unwinds to RunProgram, which runs the exit steps once.
#include <functional>

namespace platform {

struct ProgramEnd {
  int code;
};

[[noreturn]] void EndProgram(int code);

// Exit steps run in list order after the body has ended. The module's step goes in front
// of the door layer's.
void InstallExitStep(std::function<void()> step, bool inFront = false);
// A step that runs after all the others, however late they were installed (the steps that
// still write to the screen come before the screen's last picture and the terminal given back).
// Final steps run in the order they were installed.
void InstallFinalExitStep(std::function<void()> step);

// Runs body, then the exit steps once, and returns the exit code. An end requested inside an
// exit step ends that step only; the remaining steps still run.
int RunProgram(const std::function<void()>& body);

// Signals that would end the program ask for an end (signal: its number, 0 for none); waits
// call PollEndRequest, which logs the signal and ends the program.
void RequestEnd(int signal = 0);
bool EndRequested();
void PollEndRequest();
// True while the exit steps run: their waits are not cut short by an end.
bool Ending();
void ResetProgramEnd();  // for tests that run several programs in one process

}  // namespace platform

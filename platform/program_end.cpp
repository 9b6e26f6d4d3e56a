#include "platform/program_end.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <vector>

namespace platform {

namespace {
std::vector<std::function<void()>> exitSteps;
std::atomic<bool> endRequested{false};
bool ending = false;
}  // namespace

void EndProgram(int code) { throw ProgramEnd{code}; }

void InstallExitStep(std::function<void()> step, bool inFront) {
  if (inFront) {
    exitSteps.insert(exitSteps.begin(), std::move(step));
  } else {
    exitSteps.push_back(std::move(step));
  }
}

void RequestEnd() { endRequested.store(true); }
bool EndRequested() { return endRequested.load(); }

void PollEndRequest() {
  // An exit step that waits (a drain, a save retry) must not be cut short by the same request.
  if (endRequested.load() && !ending) EndProgram(0);
}

void ResetProgramEnd() {
  exitSteps.clear();
  endRequested.store(false);
  ending = false;
}

int RunProgram(const std::function<void()>& body) {
  int code = 0;
  try {
    body();
  } catch (const ProgramEnd& end) {
    code = end.code;
  } catch (const std::exception& error) {
    // An unexpected failure ends the visit silently; the exit steps still run.
    std::fprintf(stderr, "%s\n", error.what());
  }
  ending = true;
  // Steps are taken off the list as they run, so none runs twice.
  while (!exitSteps.empty()) {
    auto step = std::move(exitSteps.front());
    exitSteps.erase(exitSteps.begin());
    try {
      step();
    } catch (const ProgramEnd&) {
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
  }
  ending = false;
  return code;
}

}  // namespace platform

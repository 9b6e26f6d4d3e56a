#include "platform/program/program_end.h"

#include <signal.h>
#include <string.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "platform/program/sysop_log.h"

namespace platform {

namespace {
std::vector<std::function<void()>> exitSteps;
std::vector<std::function<void()>> finalSteps;
std::atomic<bool> endRequested{false};
std::atomic<int> endSignal{0};
bool ending = false;

void LogSignalEnd() {
  const int signal = endSignal.exchange(0);
  if (signal == 0) return;
  const char* name = sigabbrev_np(signal);
  LogEvent(std::string("ended by signal SIG") + (name != nullptr ? name : std::to_string(signal).c_str()));
}
}  // namespace

void EndProgram(int code) { throw ProgramEnd{code}; }

void InstallExitStep(std::function<void()> step, bool inFront) {
  if (inFront) {
    exitSteps.insert(exitSteps.begin(), std::move(step));
  } else {
    exitSteps.push_back(std::move(step));
  }
}

void InstallFinalExitStep(std::function<void()> step) { finalSteps.push_back(std::move(step)); }

void RequestEnd(int signal) {
  if (signal != 0) endSignal.store(signal);
  endRequested.store(true);
}
bool EndRequested() { return endRequested.load(); }
bool Ending() { return ending; }

void PollEndRequest() {
  // An exit step that waits (a drain, a save retry) must not be cut short by the same request.
  if (endRequested.load() && !ending) {
    LogSignalEnd();
    EndProgram(0);
  }
}

void ResetProgramEnd() {
  exitSteps.clear();
  finalSteps.clear();
  endRequested.store(false);
  endSignal.store(0);
  ending = false;
}

int RunProgram(const std::function<void()>& body) {
  int code = 0;
  try {
    body();
  } catch (const ProgramEnd& end) {
    code = end.code;
  } catch (const std::exception& error) {
    // An unexpected failure ends the visit without a word to the caller; the sysop's log
    // says why. The exit steps still run.
    LogEvent(std::string("unexpected failure: ") + error.what());
  }
  ending = true;
  // Steps are taken off the list as they run, so none runs twice.
  for (auto* steps : {&exitSteps, &finalSteps}) {
    while (!steps->empty()) {
      auto step = std::move(steps->front());
      steps->erase(steps->begin());
      try {
        step();
      } catch (const ProgramEnd&) {
      } catch (const std::exception& error) {
        LogEvent(std::string("unexpected failure at the end: ") + error.what());
      }
    }
  }
  ending = false;
  return code;
}

}  // namespace platform

// The real PC of this process: the terminal it was started in as screen and keyboard, the
// local time of day as the DOS clock, and the signals that end it.
#include "platform/host/real_pc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host/com_lines.h"
#include "platform/host/screen_view.h"
#include "platform/host/sysop_watch.h"
#include "platform/host/terminal_keyboard.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace platform {

namespace {

// Written by the signal handlers so that a wait in progress ends at once.
int wakePipe[2] = {-1, -1};

// The local terminal, when the program has one. Kept for the whole process: signal handlers
// and the last-resort paths reach them after everything else is gone.
ScreenView* localView = nullptr;
TerminalKeyboard* localKeyboard = nullptr;
int terminalFd = -1;
std::terminate_handler previousTerminate = nullptr;

void DrainWakePipe() {
  char drain[64];
  while (wakePipe[0] >= 0 && read(wakePipe[0], drain, sizeof drain) > 0) {
  }
}

class RealClock : public Clock {
 public:
  // The door asks the time hundreds of times a visit; the local time is converted once a second.
  DosTime Now() override {
    timeval now{};
    gettimeofday(&now, nullptr);
    if (now.tv_sec != convertedSecond_) {
      const time_t seconds = now.tv_sec;
      tm local{};
      localtime_r(&seconds, &local);
      converted_ = DosTime{local.tm_hour, local.tm_min, local.tm_sec, 0};
      convertedSecond_ = now.tv_sec;
    }
    DosTime t = converted_;
    t.hundredth = static_cast<int>(now.tv_usec / 10000);
    return t;
  }

  void Idle(int maxMs) override {
    const std::vector<int>& watched = WatchedDescriptors();
    std::vector<pollfd>& fds = fds_;
    fds.clear();
    for (int fd : watched) fds.push_back({fd, POLLIN, 0});
    if (wakePipe[0] >= 0) fds.push_back({wakePipe[0], POLLIN, 0});
    int waitMs = maxMs < 0 ? 0 : maxMs;
    int escapeMs = localKeyboard != nullptr ? localKeyboard->MsUntilEscape() : MsUntilWatcherEscape();
    if (escapeMs >= 0 && escapeMs < waitMs) waitMs = escapeMs;
    if (poll(fds.data(), fds.size(), waitMs) > 0) {
      NoteReadyDescriptors(fds);
      // Woken by a line or the keyboard: the wake pipe has nothing to read, so no read for it.
      if (wakePipe[0] >= 0 && fds.back().revents != 0) DrainWakePipe();
    }
  }

  void Sleep(int ms) override {
    pollfd wake{wakePipe[0], POLLIN, 0};
    if (poll(&wake, wakePipe[0] >= 0 ? 1 : 0, ms < 0 ? 0 : ms) > 0) DrainWakePipe();
  }

 private:
  time_t convertedSecond_ = -1;
  DosTime converted_{};
  std::vector<pollfd> fds_;  // kept between waits: a wait makes no allocation
};

// The keyboard of a PC with no local terminal: no key ever comes; a wait for one lasts until
// the program is asked to end.
class NoKeyboard : public Keyboard {
 public:
  bool KeyPressed() override { return false; }
  bool Closed() override { return true; }
  uint8_t ReadKey() override {
    for (;;) {
      BeforeWait();
      PollEndRequest();
      pollfd wake{wakePipe[0], POLLIN, 0};
      if (poll(&wake, wakePipe[0] >= 0 ? 1 : 0, 1000) > 0) DrainWakePipe();
    }
  }
};

// Safe in a signal handler: both only make plain system calls, each at most once.
void RestoreLocalTerminal() {
  if (localView != nullptr) localView->Restore();
  if (localKeyboard != nullptr) localKeyboard->RestoreTerminal();
}

// The normal end: the last picture reaches the terminal, then the terminal is given back.
void FinishLocalTerminal() {
  if (localView != nullptr) localView->Refresh(ThePc().screen);
  RestoreLocalTerminal();
}

void WakeWaits() {
  if (wakePipe[1] >= 0) {
    ssize_t ignored = write(wakePipe[1], "", 1);
    (void)ignored;
  }
}

void OnEndSignal(int signal) {
  int savedErrno = errno;
  RequestEnd(signal);
  WakeWaits();
  errno = savedErrno;
}

// Set by SIGCONT: the next wait takes the terminal back and draws the whole picture again.
std::atomic<bool> resumePending{false};

// Job control: the shell gets its terminal back as it was, then the node stops.
void OnStopSignal(int) {
  int savedErrno = errno;
  RestoreLocalTerminal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued, or never stopped (a process group without a shell to continue it): either way
  // the next wait takes the terminal back. The handler is put back for the next time.
  resumePending.store(true);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStopSignal;
  sigaction(SIGTSTP, &action, nullptr);
  errno = savedErrno;
}

void OnContinueSignal(int) {
  int savedErrno = errno;
  resumePending.store(true);
  WakeWaits();
  errno = savedErrno;
}

// In the program's own flow, before a wait: a node continued in the foreground takes its
// terminal back and redraws, since the shell has drawn over the picture meanwhile.
void ResumeLocalTerminal() {
  if (!resumePending.load() || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  resumePending.store(false);
  if (localKeyboard != nullptr) localKeyboard->ResumeTerminal();
  if (localView != nullptr) localView->Resume();
}

void OnTerminate() {
  RestoreLocalTerminal();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void InstallSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Every signal that would end the program ends it through the exit steps.
  action.sa_handler = OnEndSignal;
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGPIPE})
    sigaction(signal, &action, nullptr);
  action.sa_handler = OnStopSignal;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = OnContinueSignal;
  sigaction(SIGCONT, &action, nullptr);
}

// The program's full path as DOS hands it over: absolute, with the name as it was called
// (a link keeps its own name).
std::string ProgramPath(const char* argv0) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string called = argv0 != nullptr ? argv0 : "";
  if (!called.empty() && called.find('/') == std::string::npos) {
    // Found through PATH, as the shell did.
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      fs::path candidate = fs::path(dirs.substr(start, end - start)) / called;
      if (access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate, error).lexically_normal();
      start = end + 1;
    }
    called.clear();
  }
  if (called.empty()) return fs::read_symlink("/proc/self/exe", error).string();
  return fs::absolute(called, error).lexically_normal().string();
}

// The caller's line on stdin/stdout means this terminal belongs to the caller.
bool CallerOnStdio() {
  for (int port = 1; port <= 4; ++port) {
    std::string name = "GORVIK_COM" + std::to_string(port);
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && std::strcmp(value, "stdio") == 0) return true;
  }
  return false;
}

bool HaveLocalTerminal() {
  if (CallerOnStdio() || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  // A program started in the background must not take the terminal from the shell.
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void RingBell() {
  if (terminalFd >= 0) {
    ssize_t ignored = write(terminalFd, "\a", 1);
    (void)ignored;
  }
}

}  // namespace

void StartRealPc(int argc, char** argv) {
  Pc& pc = ThePc();
  pc.programPath = ProgramPath(argc > 0 ? argv[0] : nullptr);
  pc.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  SetSysopLogProgram(pc.programPath);
  SetLineFactory(OpenCallerLine);

  if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  static RealClock clock;
  pc.clock = &clock;
  InstallSignals();

  if (HaveLocalTerminal()) {
    terminalFd = STDOUT_FILENO;
    localKeyboard = new TerminalKeyboard(STDIN_FILENO, wakePipe[0]);
    localView = new ScreenView(STDOUT_FILENO);
    pc.keyboard = localKeyboard;
    pc.view = localView;
    WatchDescriptor(STDIN_FILENO);
    AddBeforeWaitHook([] {
      ResumeLocalTerminal();
      if (localView != nullptr) localView->Refresh(ThePc().screen);
    });
    pc.beep = [](int, int) { RingBell(); };
    if (!pc.screen.onBell) pc.screen.onBell = RingBell;
    InstallFinalExitStep(FinishLocalTerminal);
    // Ends that bypass the exit steps: a plain exit(), or a failure nothing caught.
    std::atexit(FinishLocalTerminal);
    previousTerminate = std::set_terminate(OnTerminate);
  } else {
    static NoKeyboard noKeyboard;
    pc.keyboard = &noKeyboard;
    pc.view = nullptr;
    // The sysop may still come to the node's screen and keyboard from a terminal elsewhere.
    AllowSysopWatch(wakePipe[0]);
  }
}

}  // namespace platform

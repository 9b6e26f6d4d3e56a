/*
 * Runs a program on a pseudo-terminal of its own and keeps its output and exit code. The
 * constructor forks and starts it; afterwards bytes move only when a caller asks, through
 * ReadAvailable, which appends them to output_ and passes them to onOutput. Reap is the one place
 * that collects the exit status, and exited_ then guards the pid. The end of output (eof_) and the
 * end of the process are tracked apart, as either can come first.
 */
#include "tests/support/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PtyProcess::PtyProcess(const PtyOptions& options) {
  // Everything the child needs is made before the fork.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Splits at the first '=', so a value may contain more of them.
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Later steps win: TERM replaces the inherited value, unsetEnv can remove even that, and env has
  // the last word.
  env["TERM"] = "xterm";
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> envStrings, argStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  argStrings.push_back(options.path);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> envp, argv;
  // The pointers lead into the strings themselves, so both string vectors must be complete by now;
  // growing one could move its strings.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Exit code 126 means the directory could not be entered, 127 that the program could not be
    // started. _exit skips the test's own exit handlers in the child.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(options.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Programs started later must not inherit the master, or closing it here would not hang up this
  // terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    // Waits for the killed child, so that no zombie stays behind.
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProcess::ReadAvailable() {
  if (eof_) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
      if (onOutput) onOutput(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // EIO: every holder of the terminal's other side has gone.
    eof_ = true;
    return false;
  }
}

void PtyProcess::Pump(int timeoutMs) {
  if (eof_) return;
  pollfd p{master_, POLLIN, 0};
  // poll takes a negative timeout as endless, so it is raised to 0.
  if (poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs) > 0) ReadAvailable();
}

void PtyProcess::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The program is not reading; keep its output flowing so that it can get to it.
      Pump(10);
    } else {
      return;
    }
  }
}

void PtyProcess::Reap(bool wait) {
  // Once reaped, the pid may be given to another process, so it is not waited for again.
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  // While the program runs, WNOHANG yields 0 and nothing is recorded.
  if (got != pid_) return;
  exited_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int PtyProcess::WaitForExit(int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    Reap(false);
    if (exited_) break;
    int64_t left = deadline - NowMs();
    if (left <= 0) return -1;
    // Reading keeps the program from stalling on a full terminal; at its end the output is
    // over and only the exit remains to be seen.
    if (eof_) {
      usleep(2000);
    } else {
      // Short slices notice an exit even when no output comes and another process still holds the
      // terminal open.
      Pump(static_cast<int>(left < 20 ? left : 20));
    }
  }
  // What was written just before the end is still in the terminal's buffer.
  ReadAvailable();
  return exitCode_;
}

termios PtyProcess::Modes() const {
  termios modes{};
  tcgetattr(master_, &modes);
  return modes;
}

void PtyProcess::Signal(int signal) {
  // After the exit has been collected the number could name a stranger, so nothing is sent.
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

bool PtyProcess::Running() {
  // Collects a finished program first; its exit code is kept for a later WaitForExit.
  Reap(false);
  return pid_ > 0 && !exited_;
}

}  // namespace testsupport

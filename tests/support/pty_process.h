#pragma once
// Runs a program in a pseudo-terminal of its own, as a user at a terminal does.
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct PtyOptions {
  std::string path;
  std::vector<std::string> args;  // without the program itself
  // Set over the test's own environment; TERM is xterm unless given here.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unsetEnv;
  std::string cwd;  // empty: the test's own
  int columns = 80, rows = 25;
};

// A program running in a pseudo-terminal. Its output is read only when asked (ReadAvailable,
// Pump and the waits), so the one who runs it decides when the output moves on.
class PtyProcess {
 public:
  explicit PtyProcess(const PtyOptions& options);  // throws std::runtime_error when it cannot start
  ~PtyProcess();                                   // kills the program if it still runs
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool ReadAvailable();      // reads what has arrived, never waits; false at the end of output
  void Pump(int timeoutMs);  // reads what arrives within timeoutMs (returns early on output)
  void Send(std::string_view bytes);
  // The exit code; 128 + the signal when one killed it; -1 when it still runs after timeoutMs.
  // The output is read meanwhile, to its end.
  int WaitForExit(int timeoutMs = 5000);
  void Signal(int signal);
  bool Running();
  bool OutputEnded() const { return eof_; }
  pid_t Pid() const { return pid_; }
  int Fd() const { return master_; }  // the terminal's side, non-blocking
  // The terminal's modes as the program left them (echo, line editing ...).
  termios Modes() const;
  const std::string& Output() const { return output_; }  // every byte the program wrote

  // Each piece of output as it is read.
  std::function<void(std::string_view)> onOutput;

 private:
  void Reap(bool wait);

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  bool eof_ = false;
  std::string output_;
};

}  // namespace testsupport

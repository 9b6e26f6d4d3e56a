#pragma once
// GORVIK nodes started the way VORN starts them (INFO.<n> written, GORVIK.EXE <n> run in the
// directory), each with its caller on a pseudo-terminal of its own as COM1, and the caller's
// side of that line.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using SteadyClock = std::chrono::steady_clock;

inline double MsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// The INFO.<n> VORN writes for a caller on COM1 at 38400 bits per second.
void WriteHandoff(const std::filesystem::path& dir, int node, int player, int minutes = 30);

// The caller's end of a node's line: the master side of a pseudo-terminal whose slave GORVIK
// opens as COM1. Everything received is kept.
class CallerLine {
 public:
  CallerLine();
  ~CallerLine();
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  bool Ready() const { return master_ >= 0 && holder_ >= 0; }
  // Lets go of the slave once the program holds it itself (or has ended, or timeoutMs passed):
  // from then on the line reads as closed when the program's side closes.
  void HandOverTo(pid_t pid, int timeoutMs = 10000);
  const std::string& SlavePath() const { return slavePath_; }
  void ReleaseHolder();
  // The caller hangs up: the line's far end is gone.
  void HangUp();
  int Fd() const { return master_; }  // the caller's side, non-blocking

  void Send(std::string_view bytes);
  // Reads what has arrived, waiting at most waitMs for the first piece. False once the
  // program's side of the line is closed and everything has been read.
  bool Pump(int waitMs);
  // Waits until text has arrived after position from; the position behind it, or npos.
  size_t WaitFor(std::string_view text, size_t from, int timeoutMs);
  // Waits until the program has closed its side of the line.
  bool WaitForClose(int timeoutMs);
  // Sends keys and waits for the answer's text; the milliseconds it took, or -1. With
  // firstByteMs, also the milliseconds until the first byte of the answer came.
  double SendAndAwait(std::string_view keys, std::string_view answer, size_t* from, int timeoutMs,
                      double* firstByteMs = nullptr);

  const std::string& Received() const { return received_; }

 private:
  int master_ = -1;
  int holder_ = -1;
  std::string slavePath_;
  std::string received_;
  bool closed_ = false;
};

// GORVIK.EXE <node> in dir, its caller on the line, nothing on its own terminal (standard
// input and output lead nowhere, as on a node whose screen nobody watches). With program, that
// program is started in its place, the same way.
pid_t StartNode(const std::filesystem::path& dir, int node, const CallerLine& line,
                const std::string& program = "");

// The exit code, 128 + the signal when one ended it, -1 when still running after timeoutMs.
// With cpuMs, also the processor time the node used, in milliseconds; with systemMs, the part
// of it spent in the kernel.
int WaitForNode(pid_t pid, int timeoutMs, double* cpuMs = nullptr, double* systemMs = nullptr);

// The lock files of TIME.DAT and GORVIK.DAT (either case) that are there.
std::vector<std::string> LockFilesLeft(const std::filesystem::path& dir);

}  // namespace testsupport

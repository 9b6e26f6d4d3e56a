/*
 * Starts a node as a child process with a pseudo-terminal as its COM1 and plays the caller on the
 * other end. A run goes in order: WriteHandoff, a CallerLine, StartNode, then HandOverTo with the
 * new pid, since until the line's own slave descriptor is let go a closed line cannot be noticed.
 * Pump moves arriving bytes into received_, and the waits search that text by position, so a test
 * carries its place from one wait to the next. WaitForNode finally reaps the child.
 */
#include "tests/support/node_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace testsupport {

namespace fs = std::filesystem;

// Ten CR LF lines, of which the first, fifth and seventh vary: player 3 with 30 minutes gives "3",
// "30" and "CALLER3".
void WriteHandoff(const fs::path& dir, int node, int player, int minutes) {
  const std::string text = std::to_string(player) + "\r\n2\r\nRIP NO\r\nFAIRY NO\r\n" +
                           std::to_string(minutes) + "\r\nBENCH\r\nCALLER" + std::to_string(player) +
                           "\r\n1\r\n38400\r\n0\r\n";
  WriteFile(dir / ("INFO." + std::to_string(node)), text);
}

// Any failure on the way leaves holder_ at -1, so Ready() tells whether the whole setup worked.
// Both descriptors are close-on-exec: a started node inherits neither, and a slave found open in
// it later is one it opened itself.
CallerLine::CallerLine() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  slavePath_ = ptsname(master_);
  // Non-blocking, so that Pump can read until EAGAIN and Send can notice a full line.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Held open until GORVIK has its own, so that the line does not count as hung up before.
  holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (holder_ >= 0) {
    termios raw{};
    tcgetattr(holder_, &raw);
    // Raw mode stops the terminal from echoing, translating line ends or turning control bytes
    // into signals; bytes pass unchanged both ways.
    cfmakeraw(&raw);
    tcsetattr(holder_, TCSANOW, &raw);
  }
}

CallerLine::~CallerLine() {
  ReleaseHolder();
  if (master_ >= 0) close(master_);
}

// Watches /proc/<pid>/fd for a link to the slave's path, once a millisecond. The holder is
// released however the wait ends.
void CallerLine::HandOverTo(pid_t pid, int timeoutMs) {
  const auto start = SteadyClock::now();
  const fs::path process = "/proc/" + std::to_string(pid);
  const fs::path ours = fs::read_symlink("/proc/self/exe");
  while (MsSince(start) < timeoutMs) {
    std::error_code error;
    bool open = false;
    // Until the program has started, the forked copy still holds this side's descriptors.
    if (fs::read_symlink(process / "exe", error) == ours) {
      if (error) break;
      usleep(1000);
      continue;
    }
    // An ended process makes this listing fail, and the error stops the wait early. A descriptor
    // that vanishes between listing and reading is merely skipped.
    for (fs::directory_iterator it(process / "fd", error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (fs::read_symlink(it->path(), ignored) == slavePath_) open = true;
    }
    if (open || error) break;
    usleep(1000);
  }
  ReleaseHolder();
}

void CallerLine::ReleaseHolder() {
  if (holder_ >= 0) close(holder_);
  holder_ = -1;
}

// Closing the master hangs up the slave. With master_ at -1 Send and Pump do nothing more, while
// the text received so far stays searchable.
void CallerLine::HangUp() {
  ReleaseHolder();
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void CallerLine::Send(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // The line is full: wait up to 100 ms for room, then try the rest again.
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

bool CallerLine::Pump(int waitMs) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return !closed_;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // EIO: no program holds the slave any more.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
    break;
  }
  return !closed_;
}

size_t CallerLine::WaitFor(std::string_view text, size_t from, int timeoutMs) {
  const auto start = SteadyClock::now();
  for (;;) {
    size_t at = received_.find(text, from);
    if (at != std::string::npos) return at + text.size();
    const int left = timeoutMs - static_cast<int>(MsSince(start));
    // Slices of at most 50 ms keep the deadline in view. Pump may have read the last bytes in the
    // very call that reports the close, hence one more search before giving up.
    if (left <= 0 || !Pump(std::min(left, 50))) {
      at = received_.find(text, from);
      return at == std::string::npos ? std::string::npos : at + text.size();
    }
  }
}

bool CallerLine::WaitForClose(int timeoutMs) {
  const auto start = SteadyClock::now();
  while (Pump(50)) {
    if (MsSince(start) > timeoutMs) return false;
  }
  return true;
}

double CallerLine::SendAndAwait(std::string_view keys, std::string_view answer, size_t* from, int timeoutMs,
                                double* firstByteMs) {
  // Takes in what had already arrived, so that older output cannot pass for the answer. The clock
  // starts before the keys are written, so sending time counts.
  Pump(0);
  *from = received_.size();
  const auto start = SteadyClock::now();
  Send(keys);
  if (firstByteMs != nullptr) {
    *firstByteMs = -1;
    while (received_.size() == *from && MsSince(start) < timeoutMs && Pump(50)) {
    }
    if (received_.size() > *from) *firstByteMs = MsSince(start);
  }
  // This wait has its own full timeoutMs, apart from the time spent on the first byte.
  const size_t at = WaitFor(answer, *from, timeoutMs);
  if (at == std::string::npos) return -1;
  *from = at;
  return MsSince(start);
}

pid_t StartNode(const fs::path& dir, int node, const CallerLine& line, const std::string& standIn) {
  const std::string program = standIn.empty() ? BuiltProgram("GORVIK.EXE") : standIn;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // A session of its own detaches the node from the test's controlling terminal. From here to
  // execl this is the forked copy, which must leave through _exit so that it never returns into
  // the test.
  setsid();
  if (chdir(dir.c_str()) != 0) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  setenv("GORVIK_COM1", line.SlavePath().c_str(), 1);
  const std::string nodeText = std::to_string(node);
  execl(program.c_str(), "GORVIK.EXE", nodeText.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

int WaitForNode(pid_t pid, int timeoutMs, double* cpuMs, double* systemMs) {
  const auto start = SteadyClock::now();
  for (;;) {
    int status = 0;
    rusage usage{};
    // WNOHANG gives 0 while the node runs. A pid can be reaped once: asking again for an ended
    // node yields -1. A node ended by signal 9 gives 137.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid && cpuMs != nullptr) {
      *cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }
    if (done == pid && systemMs != nullptr)
      *systemMs = usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 || MsSince(start) > timeoutMs) return -1;
    usleep(2000);
  }
}

std::vector<std::string> LockFilesLeft(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string upper = name;
    // Folds case for the comparison but reports the name as it stands on disk.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "TIME.DAX" || upper == "GORVIK.DAX") left.push_back(name);
  }
  return left;
}

}  // namespace testsupport

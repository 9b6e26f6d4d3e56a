#pragma once
// What the crash and load tests share: a sample VORN directory, GORVIK nodes started on it
// the way VORN starts them (INFO.<n> written, GORVIK.EXE <n> run in the directory) with each
// caller on a pseudo-terminal of its own as COM1, the caller's side of that line, and the
// checks of the files the visits leave behind. A tool of the tests: it works on Linux directly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "module/record.h"

namespace bench {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

inline double MsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string BuildDir() {
  const char* dir = std::getenv("GORVIK_TEST_BUILD_DIR");
  return dir != nullptr && *dir != 0 ? dir : GORVIK_BUILD_DIR;
}

// A fresh sample directory under the system's temporary directory; false when vornhost fails.
inline bool MakeSample(fs::path* dir, int players, int nodes) {
  std::string pattern = (fs::temp_directory_path() / "gorvik-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *dir = pattern;
  const std::string command = "'" + BuildDir() + "/vornhost' sample '" + dir->string() + "' --players " +
                              std::to_string(players) + " --nodes " + std::to_string(nodes) + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

// The INFO.<n> VORN writes for a caller on COM1 at 38400 bits per second.
inline void WriteHandoff(const fs::path& dir, int node, int player, int minutes = 30) {
  const std::string text = std::to_string(player) + "\r\n2\r\nRIP NO\r\nFAIRY NO\r\n" +
                           std::to_string(minutes) + "\r\nBENCH\r\nCALLER" + std::to_string(player) +
                           "\r\n1\r\n38400\r\n0\r\n";
  WriteWhole(dir / ("INFO." + std::to_string(node)), text);
}

// The caller's end of a node's line: the master side of a pseudo-terminal whose slave GORVIK
// opens as COM1. Everything received is kept, with the time each piece arrived.
class CallerLine {
 public:
  CallerLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Held open until GORVIK has its own, so that the line does not count as hung up before.
    holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (holder_ >= 0) {
      termios raw{};
      tcgetattr(holder_, &raw);
      cfmakeraw(&raw);
      tcsetattr(holder_, TCSANOW, &raw);
    }
  }
  ~CallerLine() {
    ReleaseHolder();
    if (master_ >= 0) close(master_);
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  bool Ready() const { return master_ >= 0 && holder_ >= 0; }
  // Lets go of the slave once the program holds it itself (or has ended, or timeoutMs passed):
  // from then on the line reads as closed when the program's side closes.
  void HandOverTo(pid_t pid, int timeoutMs = 10000) {
    const auto start = SteadyClock::now();
    const fs::path process = "/proc/" + std::to_string(pid);
    while (MsSince(start) < timeoutMs) {
      std::error_code error;
      bool open = false;
      // Until the program has started, the forked copy still holds this side's descriptors.
      if (fs::read_symlink(process / "exe", error).filename() != "GORVIK.EXE") {
        if (error) break;
        usleep(1000);
        continue;
      }
      for (fs::directory_iterator it(process / "fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (fs::read_symlink(it->path(), ignored) == slavePath_) open = true;
      }
      if (open || error) break;
      usleep(1000);
    }
    ReleaseHolder();
  }
  const std::string& SlavePath() const { return slavePath_; }
  void ReleaseHolder() {
    if (holder_ >= 0) close(holder_);
    holder_ = -1;
  }
  // The caller hangs up: the line's far end is gone.
  void HangUp() {
    ReleaseHolder();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty() && master_ >= 0) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else {
        return;
      }
    }
  }

  // Reads what has arrived, waiting at most waitMs for the first piece. False once the
  // program's side of the line is closed and everything has been read.
  bool Pump(int waitMs) {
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

  // Waits until text has arrived after position from; the position behind it, or npos.
  size_t WaitFor(std::string_view text, size_t from, int timeoutMs) {
    const auto start = SteadyClock::now();
    for (;;) {
      size_t at = received_.find(text, from);
      if (at != std::string::npos) return at + text.size();
      const int left = timeoutMs - static_cast<int>(MsSince(start));
      if (left <= 0 || !Pump(std::min(left, 50))) {
        at = received_.find(text, from);
        return at == std::string::npos ? std::string::npos : at + text.size();
      }
    }
  }

  // Waits until the program has closed its side of the line.
  bool WaitForClose(int timeoutMs) {
    const auto start = SteadyClock::now();
    while (Pump(50)) {
      if (MsSince(start) > timeoutMs) return false;
    }
    return true;
  }

  // Sends keys and waits for the answer's text; the milliseconds it took, or -1. With
  // firstByteMs, also the milliseconds until the first byte of the answer came.
  double SendAndAwait(std::string_view keys, std::string_view answer, size_t* from, int timeoutMs,
                      double* firstByteMs = nullptr) {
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
    const size_t at = WaitFor(answer, *from, timeoutMs);
    if (at == std::string::npos) return -1;
    *from = at;
    return MsSince(start);
  }

  const std::string& Received() const { return received_; }

 private:
  int master_ = -1;
  int holder_ = -1;
  std::string slavePath_;
  std::string received_;
  bool closed_ = false;
};

// GORVIK.EXE <node> in dir, its caller on the line, nothing on its own terminal (standard
// input and output lead nowhere, as on a node whose screen nobody watches).
inline pid_t StartNode(const fs::path& dir, int node, const CallerLine& line) {
  const std::string program = BuildDir() + "/GORVIK.EXE";
  const pid_t pid = fork();
  if (pid != 0) return pid;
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

// The exit code, 128 + the signal when one ended it, -1 when still running after timeoutMs.
// With cpuMs, also the processor time the node used, in milliseconds; with systemMs, the part
// of it spent in the kernel.
inline int WaitForNode(pid_t pid, int timeoutMs, double* cpuMs = nullptr, double* systemMs = nullptr) {
  const auto start = SteadyClock::now();
  for (;;) {
    int status = 0;
    rusage usage{};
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

// The files as the visits must leave them.

inline std::vector<module::PlayerRecord> PlayerRecords(const fs::path& dir, bool* whole) {
  const std::string bytes = ReadWhole(dir / "PLAYER.DAT");
  *whole = bytes.size() % module::PlayerRecord::kSize == 0;
  std::vector<module::PlayerRecord> records(bytes.size() / module::PlayerRecord::kSize);
  for (size_t i = 0; i < records.size(); ++i) {
    std::memcpy(records[i].bytes.data(), bytes.data() + i * module::PlayerRecord::kSize,
                module::PlayerRecord::kSize);
  }
  return records;
}

// Whole CR LF lines only: false when the text ends inside a line or holds a bare CR or LF.
inline bool WholeLines(const std::string& text, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;
    std::string line = text.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    lines->push_back(std::move(line));
    start = end + 2;
  }
  return true;
}

// A wall line as the module writes it: "  `0", 20 columns of name, " `%-\"`5", 45 columns of
// message and the closing quote (colour codes in name or message not counted). The sample's
// own first line has the same form.
inline bool WallLineWhole(const std::string& line) {
  auto visible = [](std::string_view text) {
    size_t shown = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '`') {
        ++i;
      } else {
        ++shown;
      }
    }
    return shown;
  };
  if (line.rfind("  `0", 0) != 0 || line.size() < 4 || line.back() != '"') return false;
  const size_t mark = line.find(" `%-\"`5", 4);
  if (mark == std::string::npos) return false;
  return visible(std::string_view(line).substr(4, mark - 4)) == 20 &&
         visible(std::string_view(line).substr(mark + 7, line.size() - mark - 8)) == 45;
}

// The lock files of TIME.DAT and GORVIK.DAT (either case) that are there.
inline std::vector<std::string> LockFilesLeft(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "TIME.DAX" || upper == "GORVIK.DAX") left.push_back(name);
  }
  return left;
}

}  // namespace bench

// Starts GORVIK at the main menu on a fresh sample VORN directory and prints what idling
// costs, then how fast keys are answered: once for a local caller in a pseudo-terminal, once
// on a node with no terminal of its own (as vornhost serve starts it: standard input and output
// on /dev/null) with its caller on a pseudo-terminal line, nobody watching, and then the same
// with the sysop watching it through its socket.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/sysop_watch.h"
#include "tests/support/node_driver.h"
#include "tests/support/pty_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The processor time the scheduler has given the process, to the nanosecond.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  stat >> ns;
  return static_cast<double>(ns) / 1e9;
}

// How often the process has woken from a wait of its own accord or for input.
long long Wakeups(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoll(line.substr(24));
  }
  return 0;
}

// Reads what the program sends until nothing has come for quietMs, or at most maxMs; returns
// the byte count. The status line ticks every second, so a long quiet never comes.
size_t Drain(int fd, int quietMs, int maxMs = 1000) {
  char buffer[8192];
  size_t total = 0;
  pollfd p{fd, POLLIN, 0};
  const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
  while (Clock::now() < end && poll(&p, 1, quietMs) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

double MillisToFirstByte(int fd, char key) {
  auto start = Clock::now();
  if (write(fd, &key, 1) != 1) return -1;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return -1;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  Drain(fd, 30);
  return ms;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

struct Node {
  pid_t pid = -1;
  int caller = -1;  // what the caller's terminal reads and types into
  std::unique_ptr<testsupport::PtyProcess> local;
  // The caller's line, its node's end held open throughout so that it never reads as hung up.
  std::unique_ptr<testsupport::CallerLine> line;
};

// A local caller: GORVIK in a pseudo-terminal of its own, which is both screen and line.
Node StartLocalNode(const std::string& dir) {
  std::ofstream(dir + "/INFO.1") << "0\r\n2\r\n\r\n\r\n60\r\nBENCH\r\nCALLER\r\n0\r\n0\r\n0\r\n";
  testsupport::PtyOptions options;
  options.path = testsupport::BuiltProgram("GORVIK.EXE");
  options.args = {"1"};
  options.cwd = dir;
  Node node;
  node.local = std::make_unique<testsupport::PtyProcess>(options);
  node.pid = node.local->Pid();
  node.caller = node.local->Fd();
  return node;
}

// A node with no terminal of its own, its caller on COM1, a pseudo-terminal line.
Node StartHeadlessNode(const std::string& dir) {
  std::ofstream(dir + "/INFO.1") << "0\r\n2\r\n\r\n\r\n60\r\nBENCH\r\nCALLER\r\n1\r\n38400\r\n0\r\n";
  Node node;
  node.line = std::make_unique<testsupport::CallerLine>();
  if (!node.line->Ready()) return node;
  node.pid = testsupport::StartNode(dir, 1, *node.line);
  node.caller = node.line->Fd();
  return node;
}

// The sysop watching node 1 of dir as vornhost watch does: -1 when the node does not let us.
int WatchNode(const std::string& dir) {
  for (const std::string& socketDir : platform::WatchSocketDirectories(dir)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketDir + "/" + platform::WatchSocketName(1);
    if (path.size() >= sizeof address.sun_path) continue;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      continue;
    }
    const std::string request = "WATCH 25 xterm idle_bench\n";
    char answer[9] = {};
    pollfd p{fd, POLLIN, 0};
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
        poll(&p, 1, 5000) > 0 && recv(fd, answer, sizeof answer, MSG_WAITALL) == 9 &&
        std::string(answer, 9) == "WATCHING\n")
      return fd;
    close(fd);
  }
  return -1;
}

int Measure(const char* title, Node&& node, int idleSeconds, int keys, const std::string& watchDir = "") {
  if (node.pid <= 0) {
    std::printf("%s: cannot start the node\n", title);
    return 1;
  }
  Drain(node.caller, 1000, 5000);  // the main menu is up (a serial line paces it)
  // What the node sends the watching sysop is read as it comes, as a terminal would.
  std::atomic<size_t> watcherBytes{0};
  std::thread watcher;
  int watcherFd = -1;
  if (!watchDir.empty()) {
    watcherFd = WatchNode(watchDir);
    if (watcherFd < 0) {
      std::printf("%s: the node cannot be watched\n", title);
      kill(node.pid, SIGTERM);
      waitpid(node.pid, nullptr, 0);
      return 1;
    }
    watcher = std::thread([watcherFd, &watcherBytes] {
      char buffer[8192];
      ssize_t n;
      while ((n = read(watcherFd, buffer, sizeof buffer)) > 0) watcherBytes += static_cast<size_t>(n);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first picture is drawn
  }
  const size_t watcherBytesBefore = watcherBytes;

  double cpuBefore = ProcessCpuSeconds(node.pid);
  long long wakeupsBefore = Wakeups(node.pid);
  auto wallBefore = Clock::now();
  size_t idleBytes = 0;
  while (Clock::now() - wallBefore < std::chrono::seconds(idleSeconds)) idleBytes += Drain(node.caller, 200);
  double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  double cpu = ProcessCpuSeconds(node.pid) - cpuBefore;
  long long wakeups = Wakeups(node.pid) - wakeupsBefore;

  // Y shows the status screen, any key brings the menu back: each key has an answer.
  std::vector<double> latencies;
  for (int i = 0; i < keys; ++i) {
    double ms = MillisToFirstByte(node.caller, i % 2 == 0 ? 'y' : '\r');
    if (ms >= 0) latencies.push_back(ms);
  }

  const size_t watched = watcherBytes - watcherBytesBefore;
  if (node.local) {
    node.local->Signal(SIGTERM);
    node.local->WaitForExit(10000);
  } else {
    kill(node.pid, SIGTERM);
    waitpid(node.pid, nullptr, 0);
  }
  node.local.reset();
  node.line.reset();
  if (watcher.joinable()) {
    watcher.join();
    close(watcherFd);
  }

  std::printf("%s\n", title);
  std::printf(
      "  idle at the main menu: %.1f s, processor %.4f s = %.4f %% of one core, %.1f wakeups a second, "
      "%zu bytes to the terminal\n",
      wall, cpu, 100.0 * cpu / wall, static_cast<double>(wakeups) / wall, idleBytes);
  if (watcherFd >= 0) std::printf("  %zu bytes to the watching sysop, idle and keys together\n", watched);
  if (latencies.empty()) {
    std::printf("  no key was answered\n");
    return 1;
  }
  std::printf("  key to first byte of the answer over %zu keys: median %.2f ms, 99th percentile %.2f ms\n",
              latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;
  int failed = 0;
  enum class Kind { Local, Headless, Watched };
  for (Kind kind : {Kind::Local, Kind::Headless, Kind::Watched}) {
    const testsupport::ScratchDir scratch("gorvik-bench");
    const std::string dir = scratch.Path().string();
    if (!testsupport::LaySampleVorn(dir)) {
      std::fprintf(stderr, "cannot lay out the sample directory\n");
      return 1;
    }
    switch (kind) {
      case Kind::Local:
        failed |= Measure("local caller in the node's own terminal", StartLocalNode(dir), idleSeconds, keys);
        break;
      case Kind::Headless:
        failed |= Measure("node with no terminal of its own, nobody watching, caller on a pty line",
                          StartHeadlessNode(dir), idleSeconds, keys);
        break;
      case Kind::Watched:
        failed |= Measure("node with no terminal of its own, the sysop watching, caller on a pty line",
                          StartHeadlessNode(dir), idleSeconds, keys, dir);
        break;
    }
  }
  std::printf("goals: under 0.2 %% of a core idle, under 2 ms at the 99th percentile\n");
  return failed;
}

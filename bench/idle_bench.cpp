// Starts GORVIK for a local caller in a pseudo-terminal on a fresh sample VORN directory,
// leaves it at the main menu and prints what idling costs, then how fast keys are answered.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::string build = GORVIK_BUILD_DIR;
  char pattern[] = "/tmp/gorvik-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  if (std::system((build + "/vornhost sample " + dir + " >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "cannot lay out the sample directory\n");
    return 1;
  }
  std::ofstream(dir + "/INFO.1") << "0\r\n2\r\n\r\n\r\n60\r\nBENCH\r\nCALLER\r\n0\r\n0\r\n0\r\n";

  winsize size{25, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    execl((build + "/GORVIK.EXE").c_str(), "GORVIK.EXE", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  Drain(master, 500, 3000);  // the main menu is up

  double cpuBefore = ProcessCpuSeconds(pid);
  auto wallBefore = Clock::now();
  size_t idleBytes = 0;
  while (Clock::now() - wallBefore < std::chrono::seconds(idleSeconds)) idleBytes += Drain(master, 200);
  double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  double cpu = ProcessCpuSeconds(pid) - cpuBefore;

  // Y shows the status screen, any key brings the menu back: each key has an answer.
  std::vector<double> latencies;
  for (int i = 0; i < keys; ++i) {
    double ms = MillisToFirstByte(master, i % 2 == 0 ? 'y' : '\r');
    if (ms >= 0) latencies.push_back(ms);
  }

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::system(("rm -rf " + dir).c_str());

  std::printf("idle at the main menu: %.1f s, processor %.3f s = %.3f %% of one core, %zu bytes of status line\n",
              wall, cpu, 100.0 * cpu / wall, idleBytes);
  if (latencies.empty()) {
    std::printf("no key was answered\n");
    return 1;
  }
  std::printf("key to first byte of the answer over %zu keys: median %.2f ms, 99th percentile %.2f ms\n",
              latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99));
  std::printf("goals: under 0.2 %% of a core idle, under 2 ms at the 99th percentile\n");
  return 0;
}

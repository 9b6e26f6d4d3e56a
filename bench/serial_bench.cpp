// What a remote caller costs on each driver. A telnet caller's output: a full screen of colour
// text, and a 64 KB text file, with the bytes that left on the socket, the write calls that
// carried them, the time taken, how that compares with the bytes the caller's screen needed
// (the characters it shows and the line ends; colour sequences and telnet are the overhead),
// and the processor time per screen and per byte. Then the port layer's own byte path each way on
// a raw line, without the door's screens and colours (the function names are for callgrind:
// their instructions over the bytes they moved). Then whole visits of GORVIK.EXE with the
// caller on a pseudo-terminal as COM1 (the load test's visit with ten status redraws): the
// processor time each visit cost the node.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "door/console.h"
#include "door/door_state.h"
#include "interpreters/interpreters.h"
#include "platform/host/line_kinds.h"
#include "platform/pc/board.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/support/com_port.h"
#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/scratch_dir.h"
#if __has_include("door/textfile.h")
#include "door/textfile.h"
#define HAVE_TEXT_FILE 1
#endif

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

class QuietClock : public platform::Clock {
 public:
  platform::DosTime Now() override { return {12, 0, 0, 0}; }
  void Idle(int) override {}
  void Sleep(int) override {}
};

class NoKeys : public platform::Keyboard {
 public:
  bool KeyPressed() override { return false; }
  uint8_t ReadKey() override { return 0; }
};

struct Figures {
  uint64_t bytes = 0, writes = 0;
  double ms = 0;
  double cpuMs = 0;  // processor time of the whole process, every thread
  uint64_t received = 0;
};

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs show repeats times with the caller on a telnet socket behind COM1 through the given
// driver.
Figures Measure(bool fossil, void (*show)(), int repeats = 1) {
  serial::ResetPortLayer();
  door::ResetDoorLayer();
  screen::ResetInterpreters();
  platform::ThePc().screen = platform::TextScreen();
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  platform::SetLineFactory([&](int) { return platform::OpenTelnetLine(sv[0]); });
  Figures f;
  std::thread caller([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(sv[1], buffer, sizeof buffer);
      if (n <= 0) break;
      f.received += static_cast<uint64_t>(n);
    }
  });
  testsupport::OpenDefaultComPort(1, fossil, 38400);  // on the line the factory gives
  auto& s = door::DoorState;
  s.LocalMode = false;
  s.PortOpen = true;
  s.ComPort = 1;
  s.GraphicsMode = 2;
  // The caller has time left: a long display keeps its guards.
  s.TimeLeft = 60;
  s.StartHour = 12;

  const platform::LineCounters before = platform::LineTotals();
  const auto start = SteadyClock::now();
  const double cpuStart = ProcessCpuMs();
  for (int i = 0; i < repeats; ++i) {
    show();
    platform::BeforeWait();
  }
  door::CloseConnection();
  f.cpuMs = ProcessCpuMs() - cpuStart;
  f.ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  const platform::LineCounters after = platform::LineTotals();
  f.bytes = after.bytesWritten - before.bytesWritten;
  f.writes = after.writeCalls - before.writeCalls;
  shutdown(sv[1], SHUT_WR);
  caller.join();
  close(sv[1]);
  serial::ResetPortLayer();
  platform::SetLineFactory(nullptr);
  return f;
}

std::string ScreenLine(int row) {
  std::string line;
  for (int i = 0; i < 78; ++i)
    line += static_cast<char>('!' + (row * 7 + i) % 63);  // no backtick: no colour codes
  return line;
}

uint64_t screenNeeded = 0;

void FullScreen() {
  door::ClearScreen();
  for (int row = 0; row < 24; ++row) {
    door::SetForeground(static_cast<uint8_t>(9 + row % 7));
    door::DoorWrite(ScreenLine(row));
    if (row < 23) door::DoorWrite("\r\n");
  }
}

const char* kFileName = "BENCH.TXT";
std::string fileText;

void TextFile() {
#ifdef HAVE_TEXT_FILE
  door::ShowTextFile(kFileName);
#else
  door::DoorWrite(fileText);
#endif
}

void Report(const char* what, bool fossil, const Figures& f, uint64_t needed) {
  std::printf("%-18s %-9s %7llu bytes sent %5llu writes %8.1f ms  %.3f bytes sent per byte shown\n", what,
              fossil ? "FOSSIL" : "internal", static_cast<unsigned long long>(f.bytes),
              static_cast<unsigned long long>(f.writes), f.ms,
              needed == 0 ? 0.0 : static_cast<double>(f.bytes) / static_cast<double>(needed));
}

// COM1 through the given driver on a raw line over one end of a socket pair.
void ConnectRawCom1(bool fossil, int fd) {
  serial::ResetPortLayer();
  platform::SetLineFactory([fd](int) { return platform::OpenRawLine(fd, fd); });
  testsupport::OpenDefaultComPort(1, fossil, 38400);  // on the line the factory gives
}

constexpr int kPathBytes = 1 << 19;

[[gnu::noinline]] void SendPathBytes() {
  for (int i = 0; i < kPathBytes; ++i) {
    if (!serial::PortSendByte(static_cast<uint8_t>('!' + i % 63))) return;
    if (i % 1024 == 1023) platform::BeforeWait();
  }
  platform::BeforeWait();
}

// Bytes the caller sent in pieces the driver's receive buffer holds, taken as the door takes
// keys. Returns how many came.
[[gnu::noinline]] int ReceivePathBytes(int callerFd) {
  char piece[1024];
  for (size_t i = 0; i < sizeof piece; ++i) piece[i] = static_cast<char>('!' + i % 63);
  int got = 0;
  while (got < kPathBytes) {
    if (write(callerFd, piece, sizeof piece) != static_cast<ssize_t>(sizeof piece)) break;
    const int due = got + static_cast<int>(sizeof piece);
    for (int tries = 0; got < due && tries < 1000; ++tries) {
      if (tries > 0) platform::IdleWait(10);
      platform::BeforeWait();
      while (serial::PortByteWaiting()) {
        serial::PortReceiveByte();
        ++got;
      }
    }
    if (got < due) break;
  }
  return got;
}

// Processor time per byte of each way; a byte that did not arrive makes it negative.
void MeasureBytePath(bool fossil, double& sendNs, double& receiveNs) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  std::thread caller([&] {
    char buffer[65536];
    while (read(sv[1], buffer, sizeof buffer) > 0) {
    }
  });
  ConnectRawCom1(fossil, sv[0]);
  double start = ProcessCpuMs();
  SendPathBytes();
  sendNs = (ProcessCpuMs() - start) * 1e6 / kPathBytes;
  serial::ResetPortLayer();
  shutdown(sv[1], SHUT_RD);
  caller.join();

  ConnectRawCom1(fossil, sv[0]);
  start = ProcessCpuMs();
  const int got = ReceivePathBytes(sv[1]);
  receiveNs = got == kPathBytes ? (ProcessCpuMs() - start) * 1e6 / kPathBytes : -1;
  serial::ResetPortLayer();
  platform::SetLineFactory(nullptr);
  close(sv[0]);
  close(sv[1]);
}

// The processor time of one visit: the load test's visit after ten status redraws, the node's
// own figure as the system counted it when it ended. Negative when the visit went wrong.
double VisitCpuMs(bool fossil, int player) {
  using namespace testsupport;
  ScratchDir scratch("gorvik-bench");
  const fs::path dir = scratch.Path();
  if (!LaySampleVorn(dir, 8, 1)) return -1;
  if (fossil) {
    std::string node = ReadFile(dir / "NODE1.DAT");
    const auto at = node.find(";FOSSIL");
    if (at != std::string::npos) node.erase(at, 1);
    WriteFile(dir / "NODE1.DAT", node);
  }
  WriteHandoff(dir, 1, player);
  CallerLine line;
  const pid_t pid = StartNode(dir, 1, line);
  line.HandOverTo(pid);
  size_t at = 0;
  bool ok = line.WaitFor("Welcome to Tellmar Hill", 0, 10000) != std::string::npos;
  std::string failure;
  auto key = [&](const std::string& keys, const char* answer) {
    ok = ok && line.SendAndAwait(keys, answer, &at, 10000) >= 0;
    if (!ok && failure.empty()) failure = "no \"" + std::string(answer) + "\" after " + keys;
  };
  auto prompt = [&] {
    at = line.WaitFor("You decide to... ", at, 10000);
    ok = ok && at != std::string::npos && (at = line.WaitFor(":", at, 10000)) != std::string::npos;
  };
  prompt();
  for (int i = 0; i < 10 && ok; ++i) {
    key("Y", "ENTER");
    key(" ", "You decide to... ");
    ok = ok && (at = line.WaitFor(":", at, 10000)) != std::string::npos;
  }
  key("G", "Inside of the House");
  prompt();
  key("L", "On the Computer");
  prompt();
  key("W", "Enter Message Here");
  key("Bench was here\r", "On the Computer");
  prompt();
  key("L", "Inside of the House");
  prompt();
  key("G", "In the kitchen");
  prompt();
  key("M", "What would you like to tell all in");
  key("News from the bench\r", "ENTER");
  key(" ", "In the kitchen");
  prompt();
  key("H", "ENTER");
  key(" ", "\r\n\r\n");
  ok = ok && line.WaitForClose(10000);
  if (!ok) {
    std::fprintf(stderr, "a %s visit went wrong: %s\n", fossil ? "FOSSIL" : "internal",
                 failure.empty() ? "no prompt" : failure.c_str());
    kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  static QuietClock clock;
  static NoKeys keys;
  platform::ThePc().clock = &clock;
  platform::ThePc().keyboard = &keys;

  for (int row = 0; row < 24; ++row) screenNeeded += ScreenLine(row).size() + (row < 23 ? 2 : 0);

  const testsupport::ScratchDir scratch("serial_bench");
  const fs::path dir = scratch.Path();
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  for (int line = 0; fileText.size() < 65536; ++line) fileText += ScreenLine(line % 24) + "\r\n";
  fileText.resize(65536);
  std::ofstream(dir / kFileName, std::ios::binary) << fileText;

  std::printf("A telnet caller on COM1, 38400 bits per second, both drivers.\n");
#ifndef HAVE_TEXT_FILE
  std::printf("(no text file display in this build: the 64 KB file goes out through DoorWrite)\n");
#endif
  for (bool fossil : {true, false}) {
    Report("full screen", fossil, Measure(fossil, FullScreen), screenNeeded);
    Report("64 KB text file", fossil, Measure(fossil, TextFile), fileText.size());
  }
  fs::current_path(home);

  constexpr int kScreens = 500;
  std::printf("\nProcessor time of the caller's output, %d full screens (%llu bytes shown each):\n", kScreens,
              static_cast<unsigned long long>(screenNeeded));
  for (bool fossil : {true, false}) {
    const Figures f = Measure(fossil, FullScreen, kScreens);
    std::printf("  %-9s %7.3f ms per screen  %6.1f ns per byte shown\n", fossil ? "FOSSIL" : "internal",
                f.cpuMs / kScreens, f.cpuMs * 1e6 / kScreens / static_cast<double>(screenNeeded));
  }

  const int kVisits = argc > 1 ? std::atoi(argv[1]) : 8;
  // "fossil" or "internal": that driver's byte path and visits alone
  const std::string only = argc > 2 ? argv[2] : "";
  std::printf("\nProcessor time of the port layer's byte path, %d bytes each way on a raw line:\n",
              kPathBytes);
  for (bool fossil : {true, false}) {
    if (!only.empty() && only != (fossil ? "fossil" : "internal")) continue;
    double sendNs = 0, receiveNs = 0;
    MeasureBytePath(fossil, sendNs, receiveNs);
    std::printf("  %-9s %6.1f ns per byte sent  %6.1f ns per byte received\n", fossil ? "FOSSIL" : "internal",
                sendNs, receiveNs);
  }

  std::printf("\nProcessor time of whole remote visits (a pty as COM1, %d visits each):\n", kVisits);
  for (bool fossil : {true, false}) {
    if (!only.empty() && only != (fossil ? "fossil" : "internal")) continue;
    std::vector<double> visits;
    for (int v = 0; v < kVisits; ++v) {
      const double ms = VisitCpuMs(fossil, v);
      if (ms >= 0) visits.push_back(ms);
    }
    if (visits.empty()) {
      std::printf("  %-9s no visit went to its end\n", fossil ? "FOSSIL" : "internal");
      continue;
    }
    std::sort(visits.begin(), visits.end());
    double sum = 0;
    for (double ms : visits) sum += ms;
    std::printf("  %-9s %6.2f ms per visit on average, median %.2f ms, worst %.2f ms (%zu of %d visits)\n",
                fossil ? "FOSSIL" : "internal", sum / static_cast<double>(visits.size()),
                visits[visits.size() / 2], visits.back(), visits.size(), kVisits);
  }
  return 0;
}

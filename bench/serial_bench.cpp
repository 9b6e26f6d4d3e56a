// What a telnet caller's output costs on each driver: a full screen of colour text, and a
// 64 KB text file. Prints the bytes that left on the socket, the write calls that carried
// them, the time taken, and how that compares with the bytes the caller's screen needed
// (the characters it shows and the line ends; colour sequences and telnet are the overhead).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "door/console.h"
#include "door/door_state.h"
#include "platform/line_kinds.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"
#include "serial/port.h"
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
  uint64_t received = 0;
};

// Runs show with the caller on a telnet socket behind COM1 through the given driver.
Figures Measure(bool fossil, void (*show)()) {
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
  serial::SetPortTable(serial::DefaultPortBase, serial::DefaultPortIrq);
  if (fossil) {
    serial::SelectFossilDriver();
  } else {
    serial::SelectInternalDriver();
  }
  serial::OpenPort(1);
  serial::SetPortSpeed(38400);
  auto& s = door::DoorState;
  s.LocalMode = false;
  s.PortOpen = true;
  s.ComPort = 1;
  s.GraphicsMode = 2;

  const platform::LineCounters before = platform::LineTotals();
  const auto start = SteadyClock::now();
  show();
  platform::BeforeWait();
  door::CloseConnection();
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
  for (int i = 0; i < 78; ++i) line += static_cast<char>('!' + (row * 7 + i) % 63);  // no backtick: no colour codes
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

}  // namespace

int main() {
  static QuietClock clock;
  static NoKeys keys;
  platform::ThePc().clock = &clock;
  platform::ThePc().keyboard = &keys;

  for (int row = 0; row < 24; ++row) screenNeeded += ScreenLine(row).size() + (row < 23 ? 2 : 0);

  const fs::path dir = fs::temp_directory_path() / ("serial_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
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
  fs::remove_all(dir);
  return 0;
}

// What a telnet caller waits for through vornhost serve: from the Enter that ends the choice of
// a player to the first byte of GORVIK's first screen, and to the whole of it (the main menu's
// prompt, where GORVIK waits for the caller's first key). Callers come one after another, each
// a plain TCP client that answers the telnet options and the host's question about its
// terminal as a UTF-8 terminal does, chooses a player of its own, leaves the game by its main
// menu and waits until the host has the node free again.
//
//   serve_bench [connections] [--cpus LIST]
//
// Default 50 connections; --cpus: the processors the bench, the host and its nodes run on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/processors.h"
#include "tests/support/scratch_dir.h"
#include "vorn_formats/record.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStepMs = 10000;  // any one step of a visit; longer is a failure
constexpr int kPlayers = module::VisitLedger::kPlayers;
constexpr int kFirstGameDay = 40;  // the sample's TIME.DAT
// The end of the main menu's prompt as MainMenu writes it before its first key wait
// (module/gorvik.cpp): "`2You decide to... `3[`0G`3] `4:`%", the colon red, then bright white.
constexpr std::string_view kMenuText = "You decide to... ";
constexpr std::string_view kMenuEnd = ":\x1B[1;37m";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The processors this process may run on, as a list ("0,1", "0-15").
std::string Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!list.empty()) list += ',';
    list += std::to_string(cpu);
    if (last > cpu) list += (last == cpu + 1 ? "," : "-") + std::to_string(last);
    cpu = last;
  }
  return list + " (" + std::to_string(CPU_COUNT(&set)) + " of " +
         std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + ")";
}

// Bytes as C escapes, for a failure's report.
std::string Shown(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      text += "\\n\n";
    } else if (c >= 32 && c < 127 && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// vornhost serve on a port of its choosing; its log in a file beside the VORN directory.
struct Host {
  pid_t pid = -1;
  int port = 0;
  fs::path log;
};

std::optional<Host> StartHost(const fs::path& vorn, const fs::path& log, std::string* failure) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *failure = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const std::string program = testsupport::BuiltProgram("vornhost");
  std::vector<std::string> args = {"vornhost", "serve", vorn.string(), "--port", "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GORVIK's log stays with the bench's own files.
  std::vector<std::string> env = {"GORVIK_LOG=" + (log.parent_path() / "GORVIK.LOG").string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GORVIK_", 7) != 0 && std::strncmp(*e, "VORNHOST_", 9) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Host host;
  host.log = log;
  const int spawned = posix_spawn(&host.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    *failure = "cannot start " + program + ": " + std::strerror(spawned);
    return std::nullopt;
  }
  // "vornhost: serving DIR on 127.0.0.1:PORT" and a line end.
  std::string said;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStepMs);
  while (said.find('\n') == std::string::npos) {
    const int left = static_cast<int>(Ms(deadline - Clock::now()));
    pollfd p{out[0], POLLIN, 0};
    char buffer[256];
    ssize_t n = 0;
    if (left <= 0 || poll(&p, 1, left) <= 0 || (n = read(out[0], buffer, sizeof buffer)) <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  // The host says nothing more on its standard output; the pipe stays open so that it may.
  const size_t colon = said.rfind("127.0.0.1:");
  if (said.find('\n') == std::string::npos || colon == std::string::npos ||
      (host.port = std::atoi(said.c_str() + colon + 10)) <= 0) {
    *failure =
        "the host announced no port within " + std::to_string(kStepMs) + " ms; it said:\n" + Shown(said);
    kill(host.pid, SIGTERM);
    waitpid(host.pid, nullptr, 0);
    close(out[0]);
    return std::nullopt;
  }
  return host;
}

// A caller on a plain TCP socket: the telnet protocol taken out of what arrives (the options
// the host offers agreed to, any other refused, each answered once), the cursor position
// asked for answered as a UTF-8 terminal on its first row would, every data byte kept with the
// moment it arrived.
class Caller {
 public:
  explicit Caller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connected_ = testsupport::ConnectToLoopback(fd_, port);
  }
  ~Caller() {
    if (fd_ >= 0) close(fd_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until data from byte from on holds needle; false when it does not within kStepMs or
  // the line closed first.
  bool WaitFor(std::string_view needle, size_t from = 0) {
    return WaitUntil([&] { return data.find(needle, from) != std::string::npos; });
  }
  // Reads until data holds more than count bytes.
  bool WaitForMore(size_t count) {
    return WaitUntil([&] { return data.size() > count; });
  }
  // Reads until the host closes the line.
  bool WaitForClose() {
    return WaitUntil([&] { return closed_; });
  }

  // When the byte at offset arrived.
  Clock::time_point ArrivalOf(size_t offset) const {
    for (const auto& [end, when] : arrivals_)
      if (offset < end) return when;
    return Clock::time_point{};
  }
  // When the first telnet command after data offset arrived.
  std::optional<Clock::time_point> CommandAfter(size_t offset) const {
    for (const auto& [at, when] : commands_)
      if (at >= offset) return when;
    return std::nullopt;
  }

  std::string data;  // every data byte received, the telnet protocol taken out

 private:
  template <typename Done>
  bool WaitUntil(Done done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStepMs);
    while (!done()) {
      if (closed_) return false;
      const int left = static_cast<int>(Ms(deadline - Clock::now())) + 1;
      pollfd p{fd_, POLLIN, 0};
      if (Clock::now() >= deadline || poll(&p, 1, left) < 0) return false;
      if (p.revents == 0) continue;
      uint8_t buffer[8192];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      const auto now = now_ = Clock::now();
      if (n <= 0) {
        closed_ = true;
        return done();
      }
      std::string reply;
      for (ssize_t i = 0; i < n; ++i) Take(buffer[i], &reply);
      arrivals_.emplace_back(data.size(), now);
      if (!reply.empty() && !Send(reply)) closed_ = true;
    }
    return true;
  }

  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
  static constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3;

  void Take(uint8_t byte, std::string* reply) {
    switch (phase_) {
      case Phase::Data:
        if (byte == kIac) {
          phase_ = Phase::Iac;
          return;
        }
        Data(byte, reply);
        return;
      case Phase::Iac:
        if (byte == kIac) {
          phase_ = Phase::Data;
          Data(byte, reply);
          return;
        }
        commands_.emplace_back(data.size(), now_);
        command_ = byte;
        phase_ = byte == kSb ? Phase::Sub : byte >= kWill ? Phase::Option : Phase::Data;
        return;
      case Phase::Option:
        Negotiate(command_, byte, reply);
        phase_ = Phase::Data;
        return;
      case Phase::Sub:
        if (byte == kIac) phase_ = Phase::SubIac;
        return;
      case Phase::SubIac: phase_ = byte == kSe ? Phase::Data : Phase::Sub; return;
    }
  }

  // The host's options are taken (it echoes, both go ahead without a signal, both send binary);
  // this end never echoes. An option already in the state asked for is not answered again.
  void Negotiate(uint8_t command, uint8_t option, std::string* reply) {
    auto answer = [&](uint8_t verb) {
      *reply += std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
    };
    const bool theirs = command == kWill || command == kWont;
    bool& state = theirs ? his_[option] : mine_[option];
    const bool wanted = command == kWill || command == kDo;
    const bool agreeable = theirs ? (option == kBinary || option == kEcho || option == kSga)
                                  : (option == kBinary || option == kSga);
    if (wanted && agreeable) {
      if (!state) answer(theirs ? kDo : kWill);
      state = true;
    } else if (wanted) {
      answer(theirs ? kDont : kWont);
    } else {
      if (state) answer(theirs ? kDont : kWont);
      state = false;
    }
  }

  // A terminal's share of the data: the cursor's column followed, its position told when asked.
  void Data(uint8_t byte, std::string* reply) {
    data += static_cast<char>(byte);
    if (!sequence_.empty()) {
      sequence_ += static_cast<char>(byte);
      if (sequence_.size() > 2 && byte >= 0x40 && byte <= 0x7E) {
        if (sequence_ == "\x1B[6n") *reply += "\x1B[1;" + std::to_string(column_) + "R";
        sequence_.clear();
      }
      return;
    }
    if (byte == 27) {
      sequence_ = "\x1B";
    } else if (byte == '\r') {
      column_ = 1;
    } else if (byte == '\b') {
      column_ = std::max(1, column_ - 1);
    } else if (byte >= 32 && (byte < 0x80 || byte >= 0xC0)) {
      column_ = std::min(80, column_ + 1);  // a character's first byte in UTF-8
    }
  }

  enum class Phase { Data, Iac, Option, Sub, SubIac };
  Phase phase_ = Phase::Data;
  uint8_t command_ = 0;
  bool his_[256] = {};
  bool mine_[256] = {};
  std::string sequence_;
  int column_ = 1;
  Clock::time_point now_;  // when the bytes being taken arrived
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals_;  // data size after each read, its time
  std::vector<std::pair<size_t, Clock::time_point>> commands_;  // data size at each telnet command
};

struct Times {
  double echo = 0;       // the host's echo of the Enter
  double nodeLine = 0;   // the node's first telnet negotiation: its line is open
  double firstByte = 0;  // the first byte of the first screen
  double screen = 0;     // the whole first screen
};

void AlarmWoke(int) {}

// Waits until no process holds the host's lock of node, so that the next caller finds it
// free; false when it is still held after kStepMs.
bool AwaitNodeFree(const fs::path& vorn, int node) {
  const fs::path lock = vorn / (".vornhost-node" + std::to_string(node) + ".lock");
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A blocking lock, cut short by a timer: it returns the moment the host lets go.
  itimerval timer{};
  timer.it_value.tv_sec = kStepMs / 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
  const bool free = flock(fd, LOCK_EX) == 0;
  timer = itimerval{};
  setitimer(ITIMER_REAL, &timer, nullptr);
  close(fd);  // lets go of it again
  return free;
}

// One caller's visit: player (from 0) chosen, the times taken; a failure says what came.
std::optional<Times> Visit(const Host& host, const fs::path& vorn, int player, std::string* failure) {
  Caller caller(host.port);
  auto fail = [&](const std::string& what) {
    *failure = what + "; the caller received " + std::to_string(caller.data.size()) + " bytes:\n" +
               Shown(caller.data.size() > 4000 ? caller.data.substr(caller.data.size() - 4000) : caller.data);
    return std::nullopt;
  };
  if (!caller.Connected()) return fail(std::string("cannot connect: ") + std::strerror(errno));
  const std::string prompt = "Who are you (1-" + std::to_string(kPlayers) + ", Enter to leave)? ";
  if (!caller.WaitFor(prompt)) return fail("no player picker");
  // The number typed key by key, each echoed, as a person sees it; then Enter alone.
  const std::string number = std::to_string(player + 1);
  for (char digit : number) {
    const size_t before = caller.data.size();
    if (!caller.Send(std::string(1, digit)) || !caller.WaitFor(std::string(1, digit), before))
      return fail("no echo of the player's number");
  }
  const size_t afterChoice = caller.data.size();
  const auto enter = Clock::now();
  if (!caller.Send("\r")) return fail("cannot send Enter");
  // The picker echoes the Enter as a line end; everything after it is the node's.
  if (!caller.WaitForMore(afterChoice + 2) || caller.data.compare(afterChoice, 2, "\r\n") != 0)
    return fail("no node's screen after the echo of Enter");
  const size_t screenStart = afterChoice + 2;
  Times times;
  times.echo = Ms(caller.ArrivalOf(afterChoice + 1) - enter);
  times.firstByte = Ms(caller.ArrivalOf(screenStart) - enter);
  if (!caller.WaitFor(kMenuText, screenStart)) return fail("no main menu");
  const size_t menu = caller.data.find(kMenuText, screenStart);
  if (!caller.WaitFor(kMenuEnd, menu)) return fail("no end of the main menu's prompt");
  const size_t menuEnd = caller.data.find(kMenuEnd, menu);
  times.screen = Ms(caller.ArrivalOf(menuEnd + kMenuEnd.size() - 1) - enter);
  const auto nodeLine = caller.CommandAfter(screenStart);
  if (!nodeLine) return fail("the node's line offered no telnet options");
  times.nodeLine = Ms(*nodeLine - enter);
  // Home by the main menu: H, then Enter at the pause; the host says goodbye and hangs up.
  const size_t beforeHome = caller.data.size();
  if (!caller.Send("h") || !caller.WaitFor("ENTER", beforeHome)) return fail("no pause after H");
  if (!caller.Send("\r") || !caller.WaitFor(" has ended. Goodbye!\r\n", beforeHome))
    return fail("no goodbye from the host");
  const size_t said = caller.data.rfind("Your visit on node ");
  const int node = said == std::string::npos ? 0 : std::atoi(caller.data.c_str() + said + 19);
  if (!caller.WaitForClose()) return fail("the host did not hang up");
  if (node < 1 || !AwaitNodeFree(vorn, node)) return fail("node " + std::to_string(node) + " stays taken");
  return times;
}

void Report(const char* what, const std::vector<double>& ms) {
  std::printf("  %-44s p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  worst %6.2f ms\n", what,
              testsupport::Percentile(ms, 50), testsupport::Percentile(ms, 90),
              testsupport::Percentile(ms, 99), testsupport::Percentile(ms, 100));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string cpus;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--cpus" && i + 1 < argc) {
      cpus = argv[++i];
    } else {
      args.emplace_back(argv[i]);
    }
  }
  const int connections = args.empty() ? 50 : std::atoi(args[0].c_str());
  if (connections < 1 || args.size() > 1) {
    std::fprintf(stderr, "usage: serve_bench [connections] [--cpus LIST]\n");
    return 2;
  }
  if (!cpus.empty() && !testsupport::RunOnProcessors(cpus)) {
    std::fprintf(stderr, "serve_bench: cannot run on processors %s\n", cpus.c_str());
    return 2;
  }
  struct sigaction woken {};
  woken.sa_handler = AlarmWoke;  // no SA_RESTART: a lock wait ends at its timer
  sigaction(SIGALRM, &woken, nullptr);

  const testsupport::ScratchDir scratch("gorvik-serve-bench");
  const fs::path vorn = scratch / "vorn";
  // Every player may visit once a game day: one player a caller, the day turned once all have.
  if (!testsupport::LaySampleVorn(vorn, kPlayers)) {
    std::fprintf(stderr, "serve_bench: cannot lay out the sample directory\n");
    return 1;
  }
  std::string failure;
  const std::optional<Host> host = StartHost(vorn, scratch / "host.log", &failure);
  if (!host) {
    std::fprintf(stderr, "serve_bench: %s\n", failure.c_str());
    return 1;
  }
  std::vector<double> echo, nodeLine, firstByte, screen;
  int failed = 0;
  for (int i = 0; i < connections; ++i) {
    if (i > 0 && i % kPlayers == 0)
      std::ofstream(vorn / "TIME.DAT", std::ios::binary | std::ios::trunc)
          << "  " << kFirstGameDay + i / kPlayers << "\r\nVORN game day\r\n";
    const std::optional<Times> times = Visit(*host, vorn, i % kPlayers, &failure);
    if (!times) {
      std::ifstream log(host->log);
      std::stringstream said;
      said << log.rdbuf();
      std::fprintf(stderr, "serve_bench: connection %d: %s\nthe host's log:\n%s", i + 1, failure.c_str(),
                   said.str().c_str());
      failed = 1;
      break;
    }
    echo.push_back(times->echo);
    nodeLine.push_back(times->nodeLine);
    firstByte.push_back(times->firstByte);
    screen.push_back(times->screen);
  }
  kill(host->pid, SIGTERM);
  waitpid(host->pid, nullptr, 0);
  if (failed) return 1;

  std::printf("serve bench: %d telnet callers in turn through vornhost serve, processors %s\n", connections,
              Processors().c_str());
  std::printf("from the caller's Enter that ends the choice of a player:\n");
  Report("to the host's echo of the Enter", echo);
  Report("to the node's line open (its telnet options)", nodeLine);
  Report("to the first byte of the first screen", firstByte);
  Report("to the whole first screen (the main menu)", screen);
  std::printf("goal: under 5 ms from the choice to the first screen\n");
  return 0;
}

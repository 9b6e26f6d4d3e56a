// vornhost serve: telnet callers on a loopback port, each given a free node of the VORN
// directory, a player of its choice and a GORVIK run with the caller's socket as COM1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/caller_charset.h"
#include "platform/host/line_kinds.h"
#include "vorn_formats/record.h"
#include "vornhost/vornhost.h"
#include "vornhost/web_callers.h"

extern char** environ;

namespace vornhost {

namespace {

namespace fs = std::filesystem;

constexpr int kCallerFd = 3;             // where GORVIK finds the caller's socket
constexpr int kChoiceSeconds = 60;       // a caller who picks no player is let go
constexpr int kListenBacklog = 1024;     // callers waiting to be accepted on a busy board
constexpr int kLongestBackOffMs = 1000;  // between accepts while descriptors are short

// The host's log: stderr, one line per call.
void HostLog(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "vornhost serve: %s\n", text);
}

// VORNHOST_CHOICE_SECONDS shortens the wait for a test.
int ChoiceTimeoutMs() {
  const char* text = std::getenv("VORNHOST_CHOICE_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return (seconds >= 1 && seconds <= 3600 ? static_cast<int>(seconds) : kChoiceSeconds) * 1000;
}

// Without throwing: an exception in a caller's thread would end the whole host.
bool NodeFileExists(const std::string& dir, int node) {
  std::error_code error;
  return fs::exists(fs::path(dir) / ("NODE" + std::to_string(node) + ".DAT"), error);
}

bool HasNodeFiles(const std::string& dir) { return NodeFileExists(dir, 1); }

void SendText(platform::Line& line, const std::string& text) {
  line.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  line.Flush();
}

// A node of our own: a lock held for the visit, so that two callers (or two hosts) never
// share one. -1 when every node of the directory is taken.
int ClaimNode(const std::string& dir, int* lockFd) {
  for (int node = 1;; ++node) {
    if (!NodeFileExists(dir, node)) return -1;
    const std::string lockPath =
        (fs::path(dir) / (".vornhost-node" + std::to_string(node) + ".lock")).string();
    // Others may write VORN's directory: a link or anything but a plain file at the name is
    // never opened through, and that node is passed over.
    const int fd =
        open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    struct stat st {};
    if (fd < 0 && errno != ELOOP) {
      HostLog("cannot open %s: %s", lockPath.c_str(), std::strerror(errno));
      return -1;
    }
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      HostLog("%s is not a plain file: node %d is passed over", lockPath.c_str(), node);
      if (fd >= 0) close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *lockFd = fd;
      return node;
    }
    close(fd);
  }
}

std::vector<std::string> PlayerList(const std::string& dir) {
  std::error_code error;
  const auto size = fs::file_size(fs::path(dir) / "PLAYER.DAT", error);
  std::vector<std::string> names;
  if (error) return names;
  for (int i = 0; i < static_cast<int>(size / module::PlayerRecord::kSize); ++i) {
    std::string first, last;
    PlayerNames(dir, i, &first, &last);
    std::string name = last.empty() ? first : first + " " + last;
    // VORN's names reach the caller without their control bytes, as in the door itself.
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
    names.push_back(name);
  }
  return names;
}

// One line typed by the caller, echoed as typed; false when the caller left or the deadline
// passed.
bool ReadLine(platform::Line& line, std::string* text, std::chrono::steady_clock::time_point deadline) {
  text->clear();
  while (line.Carrier()) {
    uint8_t byte = 0;
    if (line.Receive(&byte, 1) == 1) {
      if (byte == '\r' || byte == '\n') {
        SendText(line, "\r\n");
        return true;
      }
      if (byte == 8) {
        if (!text->empty()) {
          text->pop_back();
          SendText(line, "\b \b");
        }
      } else if (byte >= ' ' && byte < 127 && text->size() < 8) {
        *text += static_cast<char>(byte);
        SendText(line, std::string(1, static_cast<char>(byte)));
      }
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left < 0) return false;
    pollfd p{line.PollDescriptor(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(left + 1, 1000)));
  }
  return false;
}

// The player the caller picks before the deadline, or -1.
int AskForPlayer(platform::Line& line, const std::string& dir,
                 std::chrono::steady_clock::time_point deadline) {
  const std::vector<std::string> players = PlayerList(dir);
  SendText(line, "\r\nVORN host.\r\n\r\n");
  if (players.empty()) {
    SendText(line, "There are no players in this VORN yet.\r\n");
    return -1;
  }
  for (size_t i = 0; i < players.size(); ++i)
    SendText(line, "  " + std::to_string(i + 1) + ". " + players[i] + "\r\n");
  for (;;) {
    SendText(line, "\r\nWho are you (1-" + std::to_string(players.size()) + ", Enter to leave)? ");
    std::string answer;
    if (!ReadLine(line, &answer, deadline) || answer.empty()) return -1;
    char* end = nullptr;
    const long n = std::strtol(answer.c_str(), &end, 10);
    if (*end == '\0' && n >= 1 && n <= static_cast<long>(players.size())) return static_cast<int>(n - 1);
    SendText(line, "No such player.\r\n");
  }
}

// GORVIK.EXE <node> in dir, the caller's socket as its COM1; its exit status, -1 if it did not start.
int RunVisit(const std::string& dir, int node, int socketFd, platform::Charset charset) {
  const std::string program = GorvikProgram();
  const std::string nodeText = std::to_string(node);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GORVIK_COM", 10) != 0 && std::strncmp(*e, "GORVIK_CHARSET=", 15) != 0)
      env.emplace_back(*e);
  env.push_back("GORVIK_COM1=fd:" + std::to_string(kCallerFd));
  env.push_back(std::string("GORVIK_CHARSET=") + platform::CharsetName(charset));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = "GORVIK.EXE";
  char* argv[] = {arg0.data(), const_cast<char*>(nodeText.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, socketFd, kCallerFd);  // clears close-on-exec
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The node runs with the signals a freshly started program has.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    HostLog("cannot start %s: %s", program.c_str(), std::strerror(spawned));
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A failure that passes: descriptors or memory short for a moment.
bool PassingShortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// A second descriptor of the caller's socket. Short of descriptors (the callers before it are
// still closing theirs), the caller waits for one, as callers in the listen queue do, until its
// wait for a player is over; one who has hung up meanwhile is let go at once, so that a crowd
// that has gone holds no descriptors.
int DuplicateWhenFree(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int err = errno;
    if (copy >= 0 || !PassingShortage(err) || std::chrono::steady_clock::now() >= deadline) return copy;
    pollfd gone{fd, POLLRDHUP, 0};
    if (poll(&gone, 1, 20) > 0 && (gone.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      errno = err;
      return -1;
    }
  }
}

void ServeCaller(std::string dir, int socketFd, platform::Charset charset) {
  int lockFd = -1;
  // The wait for a player counts from the call: answers, right or wrong, never stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ChoiceTimeoutMs());
  // The host's own conversation with the caller; GORVIK then opens the socket afresh.
  const int ownFd = DuplicateWhenFree(socketFd, deadline);
  if (ownFd < 0) {
    HostLog("a caller is dropped: %s", std::strerror(errno));
  } else {
    auto line = platform::OpenTelnetLine(ownFd);
    // What the caller's terminal speaks is settled first, for the picker and the visit alike.
    platform::ProbeAnswer answer;
    answer.charset = charset;
    if (charset == platform::Charset::Auto) answer = platform::ProbeCharset(*line);
    charset = answer.charset;
    line = platform::CharsetLine(std::move(line), answer);
    int player = -1, node = -1;
    if (!HasNodeFiles(dir)) {
      HostLog("%s has no node files (NODE1.DAT ...): the caller is turned away", dir.c_str());
      SendText(*line, "\r\nThis board has no nodes set up. Please call again later.\r\n");
    } else {
      // A node is taken only once the caller has picked a player: callers who never pick
      // do not fill the board.
      player = AskForPlayer(*line, dir, deadline);
      if (player >= 0) {
        node = ClaimNode(dir, &lockFd);
        if (node < 0) {
          HostLog("every node is busy: the caller is turned away");
          SendText(*line, "\r\nEvery node is busy. Please call again later.\r\n");
          player = -1;
        }
      }
    }
    if (player >= 0) {
      HandoffCaller caller;
      caller.player = player;
      caller.graphicsMode = 2;
      caller.timeLeft = 30;
      caller.comPort = 1;
      caller.baud = 38400;
      PlayerNames(dir, player, &caller.firstName, &caller.lastName);
      if (!WriteHandoffFile(dir, node, caller)) {
        HostLog("node %d: cannot write the hand-off file", node);
        SendText(*line, "The host cannot write the hand-off file.\r\n");
        player = -1;
      }
    }
    line->Close();
    if (player >= 0) {
      // Directory, node and player as GORVIK.LOG names them: the full path the node runs in,
      // the player's record number from 0.
      std::error_code error;
      const std::string where = fs::canonical(dir, error).string();
      HostLog("%s node %d player %d: calls", where.c_str(), node, player);
      const int code = RunVisit(dir, node, socketFd, charset);
      HostLog("%s node %d player %d: visit ended (%d)", where.c_str(), node, player, code);
      // Plain text is valid telnet: nothing in it needs escaping.
      const std::string bye =
          "\r\n\r\nYour visit on node " + std::to_string(node) + " has ended. Goodbye!\r\n";
      ssize_t ignored = send(socketFd, bye.data(), bye.size(), MSG_NOSIGNAL);
      (void)ignored;
    }
  }
  shutdown(socketFd, SHUT_RDWR);
  close(socketFd);
  if (lockFd >= 0) close(lockFd);
}

}  // namespace

int ServeCommand(const std::string& dir, int port, platform::Charset charset, int webPort) {
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "vornhost serve: %s is not a directory\n", dir.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, kListenBacklog) != 0) {
    std::fprintf(stderr, "vornhost serve: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("vornhost: serving %s on 127.0.0.1:%d\n", dir.c_str(), ntohs(address.sin_port));
  std::fflush(stdout);
  const std::string root = fs::absolute(dir).string();
  // Out of descriptors (or memory), the host waits a little longer each time and serves on
  // once visits have ended; callers meanwhile wait in the listen queue.
  int backOffMs = 0;
  // A caller in a browser arrives on a socket of the web bridge and is served like one by telnet;
  // the page is a code page 437 terminal of its own.
  if (webPort >= 0 && !StartWebCallers(webPort, [root](int fd) {
        std::thread(ServeCaller, root, fd, platform::Charset::Cp437).detach();
      }))
    return 1;
  for (;;) {
    const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (!PassingShortage(err)) {
        HostLog("%s", std::strerror(err));
        return 1;
      }
      if (backOffMs == 0) HostLog("cannot accept callers: %s; waiting for visits to end", std::strerror(err));
      backOffMs = backOffMs == 0 ? 50 : std::min(2 * backOffMs, kLongestBackOffMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(backOffMs));
      continue;
    }
    if (backOffMs != 0) HostLog("accepting callers again");
    backOffMs = 0;
    // The host's picker and the node's screens alike leave without waiting for acknowledgements.
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    try {
      std::thread(ServeCaller, root, caller, charset).detach();
    } catch (const std::system_error& error) {
      HostLog("a caller is dropped: %s", error.what());
      close(caller);
    }
  }
}

}  // namespace vornhost

// vornhost serve: telnet callers on a loopback port, each given a free node of the VORN
// directory, a player of its choice and a GORVIK run with the caller's socket as COM1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "module/record.h"
#include "platform/line_kinds.h"
#include "tools/vornhost.h"
#include "tools/web_callers.h"

extern char** environ;

namespace vornhost {

namespace {

namespace fs = std::filesystem;

constexpr int kCallerFd = 3;              // where GORVIK finds the caller's socket
constexpr int kChoiceTimeoutMs = 300000;  // a caller who never picks is let go

void SendText(platform::Line& line, const std::string& text) {
  line.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  line.Flush();
}

// A node of our own: a lock held for the visit, so that two callers (or two hosts) never
// share one. -1 when every node of the directory is taken.
int ClaimNode(const std::string& dir, int* lockFd) {
  for (int node = 1;; ++node) {
    if (!fs::exists(fs::path(dir) / ("NODE" + std::to_string(node) + ".DAT"))) return -1;
    const std::string lockPath = (fs::path(dir) / (".vornhost-node" + std::to_string(node) + ".lock")).string();
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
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
    names.push_back(last.empty() ? first : first + " " + last);
  }
  return names;
}

// One line typed by the caller, echoed as typed; false when the caller left or took too long.
bool ReadLine(platform::Line& line, std::string* text) {
  text->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChoiceTimeoutMs);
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
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{line.PollDescriptor(), POLLIN, 0};
    poll(&p, 1, 1000);
  }
  return false;
}

// The player the caller picks, or -1.
int AskForPlayer(platform::Line& line, const std::string& dir, int node) {
  const std::vector<std::string> players = PlayerList(dir);
  SendText(line, "\r\nVORN host, node " + std::to_string(node) + ".\r\n\r\n");
  if (players.empty()) {
    SendText(line, "There are no players in this VORN yet.\r\n");
    return -1;
  }
  for (size_t i = 0; i < players.size(); ++i) SendText(line, "  " + std::to_string(i + 1) + ". " + players[i] + "\r\n");
  for (;;) {
    SendText(line, "\r\nWho are you (1-" + std::to_string(players.size()) + ", Enter to leave)? ");
    std::string answer;
    if (!ReadLine(line, &answer) || answer.empty()) return -1;
    char* end = nullptr;
    const long n = std::strtol(answer.c_str(), &end, 10);
    if (*end == '\0' && n >= 1 && n <= static_cast<long>(players.size())) return static_cast<int>(n - 1);
    SendText(line, "No such player.\r\n");
  }
}

// GORVIK.EXE <node> in dir, the caller's socket as its COM1; its exit status, -1 if it did not start.
int RunVisit(const std::string& dir, int node, int socketFd) {
  const std::string program = GorvikProgram();
  const std::string nodeText = std::to_string(node);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GORVIK_COM", 10) != 0) env.emplace_back(*e);
  env.push_back("GORVIK_COM1=fd:" + std::to_string(kCallerFd));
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
    std::fprintf(stderr, "vornhost serve: cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServeCaller(std::string dir, int socketFd) {
  int lockFd = -1;
  const int node = ClaimNode(dir, &lockFd);
  {
    // The host's own conversation with the caller; GORVIK then opens the socket afresh.
    auto line = platform::OpenTelnetLine(fcntl(socketFd, F_DUPFD_CLOEXEC, 0));
    int player = -1;
    if (node < 0) {
      SendText(*line, "\r\nEvery node is busy. Please call again later.\r\n");
    } else {
      player = AskForPlayer(*line, dir, node);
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
        SendText(*line, "The host cannot write the hand-off file.\r\n");
        player = -1;
      }
    }
    line->Close();
    if (player >= 0) {
      std::fprintf(stderr, "vornhost serve: node %d: player %d calls\n", node, player + 1);
      const int code = RunVisit(dir, node, socketFd);
      std::fprintf(stderr, "vornhost serve: node %d: visit ended (%d)\n", node, code);
      // Plain text is valid telnet: nothing in it needs escaping.
      const std::string bye = "\r\n\r\nYour visit on node " + std::to_string(node) + " has ended. Goodbye!\r\n";
      ssize_t ignored = send(socketFd, bye.data(), bye.size(), MSG_NOSIGNAL);
      (void)ignored;
    }
  }
  shutdown(socketFd, SHUT_RDWR);
  close(socketFd);
  if (lockFd >= 0) close(lockFd);
}

}  // namespace

int ServeCommand(const std::string& dir, int port, int webPort) {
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
      listen(listener, 16) != 0) {
    std::fprintf(stderr, "vornhost serve: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("vornhost: serving %s on 127.0.0.1:%d\n", dir.c_str(), ntohs(address.sin_port));
  std::fflush(stdout);
  const std::string root = fs::absolute(dir).string();
  // A caller in a browser arrives on a socket of the web bridge and is served like one by telnet.
  if (webPort >= 0 && !StartWebCallers(webPort, [root](int fd) { std::thread(ServeCaller, root, fd).detach(); }))
    return 1;
  for (;;) {
    const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::fprintf(stderr, "vornhost serve: %s\n", std::strerror(errno));
      return 1;
    }
    std::thread(ServeCaller, root, caller).detach();
  }
}

}  // namespace vornhost

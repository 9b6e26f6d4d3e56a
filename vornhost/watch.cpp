// vornhost watch: the sysop at a node that has no terminal of its own. Lists the running nodes
// of a VORN directory, or attaches the sysop's terminal to one: its local screen shown here,
// the keys typed here its local keyboard, Ctrl-] to leave it running.
#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cp437/cp437.h"
#include "platform/host/screen_view.h"
#include "platform/host/sysop_watch.h"
#include "platform/host/terminal_keyboard.h"
#include "platform/host/watch_protocol.h"
#include "vornhost/vornhost.h"
#include "vornhost/watch_filter.h"

namespace vornhost {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnswerTimeoutMs = 3000;
constexpr char kDetachKey = 0x1D;  // Ctrl-]

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

// Who may be at the other end of a node's socket: a node runs as root, as the sysop watching or
// as the user who owns VORN's directory. Anyone else who can write that directory could make
// the sockets' directory first and listen there.
bool TrustedUser(uid_t uid, const std::string& vornDir) {
  struct stat st {};
  return uid == 0 || uid == geteuid() || (stat(vornDir.c_str(), &st) == 0 && st.st_uid == uid);
}

// The socket is a node's when its directory is a private one of the user at the other end and
// that user is trusted. *peer: who is at the other end.
bool NodeAtTheOtherEnd(int fd, const std::string& dir, const std::string& vornDir, uid_t* peer) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  *peer = credentials.uid;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) return false;
  return st.st_uid == credentials.uid && TrustedUser(credentials.uid, vornDir);
}

// A connection to a node's socket; -1 with errno set when there is none, and -2 with *stranger
// set when what answers is no node of this board (nothing has been sent to it). Entering the
// socket's directory first keeps the address short however deep VORN's directory lies.
int ConnectNode(const std::string& dir, const std::string& vornDir, int node, uid_t* stranger) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = platform::WatchSocketName(node);
  name.copy(address.sun_path, sizeof address.sun_path - 1);
  if (chdir(dir.c_str()) != 0) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (!NodeAtTheOtherEnd(fd, dir, vornDir, stranger)) {
    close(fd);
    return -2;
  }
  return fd;
}

std::string StrangerText(int node, uid_t uid) {
  return "the socket of node " + std::to_string(node) + " belongs to user " + std::to_string(uid) +
         ", not to a node of this board; nothing was sent to it";
}

bool SendAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// One line from the node, without its end, read byte by byte so that nothing behind it is
// taken; false when the node did not answer in time.
bool ReadAnswer(int fd, std::string* line) {
  line->clear();
  const auto end = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c = 0;
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == platform::kWatchLineEnd) return true;
    if (line->size() < 512) *line += c;
  }
  return false;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find(platform::kWatchFieldSeparator, start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string Utf8(const std::string& cp437) {
  std::string text;
  for (char c : cp437) text += platform::Cp437ToUtf8(static_cast<uint8_t>(c));
  return text;
}

std::string MinutesAndSeconds(int seconds) {
  char text[32];
  if (seconds < 0) seconds = 0;
  std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

struct NodeLine {
  int node = 0;
  std::string text;
};

int ListNodes(const std::string& vornDir) {
  std::vector<NodeLine> nodes;
  std::vector<int> seen;
  std::string refusal;
  for (const std::string& dir : platform::WatchSocketDirectories(vornDir)) {
    DIR* entries = opendir(dir.c_str());
    if (entries == nullptr) {
      if (errno == EACCES) refusal = dir + ": " + std::strerror(errno);
      continue;
    }
    std::vector<int> numbers;
    while (dirent* entry = readdir(entries)) {
      if (int node = platform::WatchSocketNode(entry->d_name)) numbers.push_back(node);
    }
    closedir(entries);
    for (int node : numbers) {
      if (std::find(seen.begin(), seen.end(), node) != seen.end()) continue;
      uid_t stranger = 0;
      const int fd = ConnectNode(dir, vornDir, node, &stranger);
      if (fd == -2) refusal = StrangerText(node, stranger);
      if (fd < 0) continue;  // left behind by a node that did not end through its exit
      std::string answer;
      const bool answered =
          SendAll(fd, std::string(platform::kWatchList) + platform::kWatchLineEnd) && ReadAnswer(fd, &answer);
      close(fd);
      if (answered && answer == platform::kWatchRefused) {
        refusal = "node " + std::to_string(node) + " lets only its own user and root watch it";
        continue;
      }
      const std::vector<std::string> fields = Fields(answer);
      if (!answered || fields.size() != 5 ||
          fields[0] != std::string(platform::kWatchNode) + " " + std::to_string(node))
        continue;
      char line[256];
      std::snprintf(line, sizeof line, "%4d  %-30s  %9s  %9s  %s", node, Utf8(fields[3]).c_str(),
                    MinutesAndSeconds(std::atoi(fields[1].c_str())).c_str(),
                    MinutesAndSeconds(std::atoi(fields[2].c_str())).c_str(), fields[4].c_str());
      nodes.push_back({node, line});
      seen.push_back(node);
    }
  }
  if (nodes.empty()) {
    if (!refusal.empty()) {
      std::fprintf(stderr, "vornhost watch: %s\n", refusal.c_str());
      return 1;
    }
    std::printf("No node of %s is running.\n", vornDir.c_str());
    return 0;
  }
  std::sort(nodes.begin(), nodes.end(), [](const NodeLine& a, const NodeLine& b) { return a.node < b.node; });
  std::printf("%4s  %-30s  %9s  %9s  %s\n", "Node", "Player", "Left", "Idle", "Watched by");
  for (const NodeLine& line : nodes) std::printf("%s\n", line.text.c_str());
  return 0;
}

// Who the sysop is, for a second sysop who finds the node watched.
std::string WatcherName() {
  const passwd* user = getpwuid(geteuid());
  std::string name = user != nullptr ? user->pw_name : "uid " + std::to_string(geteuid());
  const char* tty = ttyname(STDIN_FILENO);
  if (tty != nullptr) name += std::string(" on ") + tty;
  return name + " (process " + std::to_string(getpid()) + ")";
}

int TerminalRows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 25;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

enum class Ending { Ended, Left, Lost };

// What the node sends goes to the terminal as the screen it draws, its notices taken out; the
// sysop's keys go to the node until the detach key.
Ending Relay(int fd) {
  WatchFilter filter;
  auto show = [&](const std::string& screen) {
    const std::string shown = filter.Pass(screen);
    WriteAll(STDOUT_FILENO, shown.data(), shown.size());
  };
  std::string notice;
  bool inNotice = false, leaving = false;
  auto leftBy = Clock::now();
  for (;;) {
    if (stopRequested && !leaving) {
      leaving = true;
      shutdown(fd, SHUT_WR);
      leftBy = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    }
    if (leaving && Clock::now() > leftBy) return Ending::Lost;
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, leaving ? 1 : 2, 200) < 0 && errno != EINTR) return Ending::Lost;
    if (fds[0].revents != 0) {
      char buffer[8192];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Ending::Lost;
      std::string screen;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (inNotice) {
          if (c != platform::kWatchLineEnd) {
            notice += c;
            continue;
          }
          inNotice = false;
          if (notice == platform::kWatchEnded) {
            show(screen);
            return Ending::Ended;
          }
          if (notice == platform::kWatchLeft) {
            show(screen);
            return Ending::Left;
          }
          notice.clear();
        } else if (c == platform::kWatchNoticeStart) {
          inNotice = true;
        } else {
          screen += c;
        }
      }
      show(screen);
    }
    if (!leaving && fds[1].revents != 0) {
      char keys[256];
      const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stopRequested = 1;
        continue;
      }
      const char* detach = static_cast<const char*>(std::memchr(keys, kDetachKey, static_cast<size_t>(n)));
      const size_t typed = detach != nullptr ? static_cast<size_t>(detach - keys) : static_cast<size_t>(n);
      if (typed > 0 && !SendAll(fd, std::string(keys, typed))) return Ending::Lost;
      if (detach != nullptr) stopRequested = 1;
    }
  }
}

int AttachNode(const std::string& vornDir, int node) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "vornhost watch: watching a node needs a terminal\n");
    return 1;
  }
  const char* termName = std::getenv("TERM");
  const std::string term = termName != nullptr && *termName != 0 ? termName : "xterm";
  int fd = -1;
  int error = ENOENT;
  uid_t stranger = 0;
  bool strangerMet = false;
  for (const std::string& dir : platform::WatchSocketDirectories(vornDir)) {
    fd = ConnectNode(dir, vornDir, node, &stranger);
    if (fd >= 0) break;
    if (fd == -2) {
      strangerMet = true;
    } else if (errno != ENOENT && errno != ECONNREFUSED) {
      error = errno;
    }
  }
  if (fd < 0) {
    if (strangerMet) {
      std::fprintf(stderr, "vornhost watch: %s\n", StrangerText(node, stranger).c_str());
    } else if (error == ENOENT) {
      std::fprintf(stderr, "vornhost watch: node %d of %s is not running\n", node, vornDir.c_str());
    } else {
      std::fprintf(stderr, "vornhost watch: cannot reach node %d of %s: %s\n", node, vornDir.c_str(),
                   std::strerror(error));
    }
    return 1;
  }
  std::string answer;
  std::string request = std::string(platform::kWatchRequest) + " " + std::to_string(TerminalRows()) + " " +
                        term + " " + WatcherName() + platform::kWatchLineEnd;
  if (!SendAll(fd, request) || !ReadAnswer(fd, &answer)) {
    std::fprintf(stderr, "vornhost watch: node %d did not answer\n", node);
    close(fd);
    return 1;
  }
  if (answer == platform::kWatchRefused) {
    std::fprintf(stderr, "vornhost watch: node %d lets only its own user and root watch it\n", node);
    close(fd);
    return 1;
  }
  const std::string busy = std::string(platform::kWatchBusy) + " ";
  if (answer.rfind(busy, 0) == 0) {
    std::fprintf(stderr, "vornhost watch: node %d is being watched by %s\n", node,
                 answer.substr(busy.size()).c_str());
    close(fd);
    return 1;
  }
  if (answer != platform::kWatchWatching) {
    std::fprintf(stderr, "vornhost watch: node %d gave an answer this program does not know\n", node);
    close(fd);
    return 1;
  }

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  termios saved{};
  const bool raw = platform::MakeTerminalRaw(STDIN_FILENO, &saved);
  const Ending ending = Relay(fd);
  close(fd);
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // The node has given the terminal back already unless the connection broke; below the
  // picture, with everything reset, this is a terminal the shell can carry on in.
  const bool linuxConsole = term.compare(0, 5, "linux") == 0;
  const std::string reset = std::string("\x18\x1B[0m\x1B[?7h\x1B[?25h") +
                            (linuxConsole ? "\x1B[?0c" : "\x1B[0 q") + "\x1B[" +
                            std::to_string(std::min(TerminalRows(), 25)) + ";1H\r\n";
  WriteAll(STDOUT_FILENO, reset.data(), reset.size());
  switch (ending) {
    case Ending::Ended: std::printf("vornhost watch: the visit on node %d has ended.\n", node); return 0;
    case Ending::Left: std::printf("vornhost watch: left node %d; the visit goes on.\n", node); return 0;
    case Ending::Lost: break;
  }
  std::printf("vornhost watch: the connection to node %d was lost.\n", node);
  return 1;
}

}  // namespace

int WatchCommand(const std::string& dir, int node) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    std::fprintf(stderr, "vornhost watch: %s is not a directory\n", dir.c_str());
    return 1;
  }
  // Connecting enters the sockets' directories, so every path must hold from anywhere.
  const std::string root = std::filesystem::absolute(dir, error).lexically_normal().string();
  if (node == 0) return ListNodes(root);
  return AttachNode(root, node);
}

int WatchMain(int argc, char** argv) {
  int node = 0;
  if (argc == 4) {
    char* end = nullptr;
    const long n = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || n < 1 || n > 32767) return -1;
    node = static_cast<int>(n);
  } else if (argc != 3) {
    return -1;
  }
  return WatchCommand(argv[2], node);
}

}  // namespace vornhost

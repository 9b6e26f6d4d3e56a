#include "platform/host/sysop_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/host/screen_view.h"
#include "platform/host/terminal_keyboard.h"
#include "platform/host/watch_protocol.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"

namespace platform {

namespace {

constexpr int kMaxWaitingRequests = 4;
constexpr size_t kMaxRequest = 256;
constexpr int kRequestTimeoutMs = 3000;

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A connection that has not said yet what it wants.
struct Request {
  int fd = -1;
  std::string text;
  int64_t deadlineMs = 0;
};

struct Watch {
  bool allowed = false;
  int wakeFd = -1;
  int node = 0;
  int listenFd = -1;
  bool listenReady = false;  // a wait found a newcomer there
  bool listenPaused = false;
  std::string socketPath, socketDir;
  std::function<NodeSummary()> summary;
  std::vector<Request> requests;
  // The sysop watching, if any.
  int watcherFd = -1;
  std::string watcherName;
  std::unique_ptr<ScreenView> view;
  KeyDecoder keys;
};

Watch watch;

// Text from the other side, or ours for it, kept to one line of printable characters.
std::string OneLine(const std::string& text, size_t most) {
  std::string line;
  for (char c : text) {
    if (line.size() >= most) break;
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return line;
}

void SendText(int fd, const std::string& text) {
  ssize_t ignored = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

void Forget(int fd) {
  UnwatchDescriptor(fd);
  close(fd);
}

// The sysop's terminal is given back as the screen view leaves terminals, then told why.
void EndWatching(const char* notice) {
  if (watch.watcherFd < 0) return;
  if (notice != nullptr && watch.view != nullptr && !watch.view->Lost()) {
    watch.view->Restore();
    SendText(watch.watcherFd, std::string(1, kWatchNoticeStart) + notice + kWatchLineEnd);
  }
  watch.view.reset();
  Forget(watch.watcherFd);
  watch.watcherFd = -1;
  watch.watcherName.clear();
  // Keys typed just before the sysop left are still the sysop's keys.
}

void Answer(Request& request) {
  const std::string& text = request.text;
  if (text == kWatchList) {
    NodeSummary summary = watch.summary ? watch.summary() : NodeSummary{};
    const char tab = kWatchFieldSeparator;
    SendText(request.fd, std::string(kWatchNode) + " " + std::to_string(watch.node) + tab +
                             std::to_string(summary.secondsLeft) + tab + std::to_string(summary.idleSeconds) +
                             tab + OneLine(summary.player, 64) + tab + watch.watcherName + kWatchLineEnd);
    Forget(request.fd);
    return;
  }
  int rows = 0;
  char term[64] = {};
  int whoAt = 0;
  const std::string prefix = std::string(kWatchRequest) + " ";
  if (text.rfind(prefix, 0) != 0 ||
      std::sscanf(text.c_str() + prefix.size(), "%d %63s %n", &rows, term, &whoAt) < 2 || whoAt == 0) {
    Forget(request.fd);
    return;
  }
  if (watch.watcherFd >= 0) {
    SendText(request.fd, std::string(kWatchBusy) + " " + watch.watcherName + kWatchLineEnd);
    Forget(request.fd);
    return;
  }
  SendText(request.fd, std::string(kWatchWatching) + kWatchLineEnd);
  watch.watcherFd = request.fd;
  watch.watcherName = OneLine(text.substr(prefix.size() + static_cast<size_t>(whoAt)), 80);
  watch.view = std::make_unique<ScreenView>(request.fd, term, rows > 0 && rows < 1000 ? rows : 0);
  watch.keys = KeyDecoder{};
  watch.view->Refresh(Screen());
  if (watch.view->Lost()) EndWatching(nullptr);
}

// Only the node's own user and root may watch: the directory keeps others from the socket,
// and this keeps them out should they reach it all the same.
bool PeerMayWatch(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == geteuid() || peer.uid == 0;
}

void AcceptCallers() {
  for (;;) {
    const int fd = accept4(watch.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors the newcomer stays ready to be taken and would end every wait at
      // once: it is tried again before the waits until one is free.
      if (errno == EMFILE || errno == ENFILE) {
        UnwatchDescriptor(watch.listenFd);
        watch.listenPaused = true;
      }
      return;
    }
    if (watch.listenPaused) {
      WatchDescriptor(watch.listenFd);
      watch.listenPaused = false;
    }
    if (!PeerMayWatch(fd)) {
      SendText(fd, std::string(kWatchRefused) + kWatchLineEnd);
      close(fd);
      continue;
    }
    if (static_cast<int>(watch.requests.size()) >= kMaxWaitingRequests) {
      close(fd);
      continue;
    }
    watch.requests.push_back({fd, "", MonotonicMs() + kRequestTimeoutMs});
    WatchDescriptor(fd);
  }
}

void ReadRequests() {
  const int64_t now = MonotonicMs();
  for (size_t i = 0; i < watch.requests.size();) {
    Request& request = watch.requests[i];
    char buffer[kMaxRequest];
    const ssize_t n = recv(request.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) request.text.append(buffer, static_cast<size_t>(n));
    const size_t end = request.text.find(kWatchLineEnd);
    const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    if (end != std::string::npos) {
      request.text.resize(end);
      Request complete = request;
      watch.requests.erase(watch.requests.begin() + static_cast<std::ptrdiff_t>(i));
      Answer(complete);
      continue;
    }
    if (gone || request.text.size() >= kMaxRequest || now > request.deadlineMs) {
      Forget(request.fd);
      watch.requests.erase(watch.requests.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

// Before every wait: newcomers are heard and the sysop's picture is brought up to date. The
// listening socket is asked only once a wait has found it ready, so that a node nobody comes to
// makes no call more than it did before.
void ServeWatchers() {
  if (watch.listenFd < 0) return;
  if (watch.listenReady || watch.listenPaused) {
    watch.listenReady = false;
    AcceptCallers();
  }
  if (!watch.requests.empty()) ReadRequests();
  if (watch.view != nullptr) {
    watch.view->Refresh(Screen());
    if (watch.view->Lost()) EndWatching(nullptr);
  }
}

// The sysop's keys that have arrived; the sysop leaving is seen here too.
void ReadWatcherKeys() {
  if (watch.watcherFd >= 0) {
    uint8_t bytes[256];
    const ssize_t n = recv(watch.watcherFd, bytes, sizeof bytes, MSG_DONTWAIT);
    const int64_t now = MonotonicMs();
    if (n > 0) {
      watch.keys.Tick(now);
      for (ssize_t k = 0; k < n; ++k) watch.keys.Feed(bytes[k], now);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      EndWatching(kWatchLeft);
    }
  }
  if (watch.keys.Pending()) watch.keys.Tick(MonotonicMs());
}

void DrainWake() {
  char drain[64];
  while (watch.wakeFd >= 0 && read(watch.wakeFd, drain, sizeof drain) > 0) {
  }
}

// The local keyboard of a node with no terminal: the watching sysop's keys, none otherwise.
class WatcherKeyboard : public Keyboard {
 public:
  bool KeyPressed() override {
    ReadWatcherKeys();
    return watch.keys.HasKey();
  }

  // A sysop-only screen waits here, the guards not running. Should the sysop leave it, it gets
  // an Escape, so that the visit goes on as if nobody had come.
  uint8_t ReadKey() override {
    const bool watched = watch.watcherFd >= 0;
    for (;;) {
      ReadWatcherKeys();
      if (watch.keys.HasKey()) return watch.keys.NextKey();
      if (watched && watch.watcherFd < 0) return 27;
      BeforeWait();
      PollEndRequest();
      std::vector<pollfd> fds;
      for (int fd : {watch.listenPaused ? -1 : watch.listenFd, watch.watcherFd, watch.wakeFd})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      for (const Request& request : watch.requests) fds.push_back({request.fd, POLLIN, 0});
      const int escapeMs = MsUntilWatcherEscape();
      if (poll(fds.data(), fds.size(), escapeMs >= 0 ? escapeMs : 1000) > 0) {
        NoteReadyDescriptors(fds);
        DrainWake();
      }
    }
  }
};

WatcherKeyboard watcherKeyboard;

void WatchExitStep() {
  if (watch.view != nullptr) watch.view->Refresh(Screen());
  EndWatching(kWatchEnded);
  for (const Request& request : watch.requests) Forget(request.fd);
  watch.requests.clear();
  if (watch.listenFd >= 0) {
    Forget(watch.listenFd);
    watch.listenFd = -1;
    unlink(watch.socketPath.c_str());
    // The last node out takes the directory with it; with others still there it stays.
    rmdir(watch.socketDir.c_str());
  }
}

// A directory only this user can enter: made with mode 0700, or one there already that is
// ours, no link, and closed to everyone else.
bool PrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & 077) == 0 || chmod(path.c_str(), 0700) == 0;
}

int ListenOn(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  const auto* name = reinterpret_cast<const sockaddr*>(&address);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, name, sizeof address) == 0) {
      chmod(path.c_str(), 0600);
      if (listen(fd, kMaxWaitingRequests) == 0) return fd;
      close(fd);
      return -1;
    }
    const bool inUse = errno == EADDRINUSE;
    close(fd);
    if (!inUse) return -1;
    // A node that ended without its exit steps leaves its socket behind; a live one answers.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && connect(probe, name, sizeof address) == 0;
    const bool stale = !live && errno == ECONNREFUSED;
    if (probe >= 0) close(probe);
    if (!stale) return -1;
    unlink(path.c_str());
  }
  return -1;
}

}  // namespace

std::vector<std::string> WatchSocketDirectories(const std::string& vornDir) {
  std::vector<std::string> dirs;
  struct stat st {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && stat(vornDir.c_str(), &st) == 0) {
    // One directory per VORN directory, however its path is spelled.
    char name[64];
    std::snprintf(name, sizeof name, "/gorvik-watch-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    dirs.push_back(runtime + std::string(name));
  }
  dirs.push_back(vornDir + "/.gorvik-watch");
  return dirs;
}

std::string WatchSocketName(int node) { return "NODE" + std::to_string(node); }

int WatchSocketNode(const std::string& name) {
  if (name.size() < 5 || name.size() > 8 || name.compare(0, 4, "NODE") != 0) return 0;
  int node = 0;
  for (size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    node = node * 10 + (name[i] - '0');
  }
  return name[4] == '0' ? 0 : node;
}

void AllowSysopWatch(int wakeFd) {
  watch.allowed = true;
  watch.wakeFd = wakeFd;
  // The node has no terminal: its screen is seen only while a sysop watches it.
  SetLocalScreenSeen([] { return watch.watcherFd >= 0; });
}

void OfferSysopWatch(int node, std::function<NodeSummary()> summary) {
  if (!watch.allowed || watch.listenFd >= 0 || node <= 0) return;
  // The node runs in VORN's directory; a path relative to it stays short enough for a socket.
  for (const std::string& dir : WatchSocketDirectories(".")) {
    const std::string path = dir + "/" + WatchSocketName(node);
    // Another node leaving may take the directory away between its making and the socket's.
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      if (PrivateDirectory(dir)) fd = ListenOn(path);
    }
    if (fd < 0) continue;
    watch.listenFd = fd;
    watch.socketPath = path;
    watch.socketDir = dir;
    break;
  }
  if (watch.listenFd < 0) return;
  watch.node = node;
  watch.summary = std::move(summary);
  WatchDescriptor(watch.listenFd);
  AddBeforeWaitHook(ServeWatchers);
  InstallFinalExitStep(WatchExitStep);
  ThePc().keyboard = &watcherKeyboard;
}

void NoteReadyDescriptors(const std::vector<pollfd>& fds) {
  for (const pollfd& p : fds) {
    if (p.fd == watch.listenFd && p.revents != 0) watch.listenReady = true;
  }
}

int MsUntilWatcherEscape() {
  if (!watch.keys.Pending()) return -1;
  const int64_t left = watch.keys.PendingSinceMs() + KeyDecoder::kEscTimeoutMs - MonotonicMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace platform

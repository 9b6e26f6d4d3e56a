#include "platform/program/sysop_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace platform {

namespace {

int logNode = -1;
int logPlayer = -1;
std::string logPlayerName;
std::string logProgramPath;

// A log line is one line whatever a name or a file name holds.
std::string Printable(const std::string& text) {
  std::string kept;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    kept += code < 32 || code == 127 ? '?' : c;
  }
  return kept;
}

bool SameTerminal(int a, int b) {
  struct stat sa {
  }, sb{};
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// stderr on the terminal of the local screen or of a caller on stdio would draw into a picture.
bool StderrIsAPicture() {
  return SameTerminal(STDERR_FILENO, STDOUT_FILENO) || SameTerminal(STDERR_FILENO, STDIN_FILENO);
}

void WriteWhole(int fd, const std::string& line) {
  // One write: with O_APPEND the line lands whole at the end, after any other node's line.
  ssize_t n;
  do n = write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
}

}  // namespace

void SetSysopLogProgram(const std::string& programPath) { logProgramPath = programPath; }

void SetLogNode(int node) { logNode = node; }

void SetLogPlayer(int player, const std::string& name) {
  logPlayer = player;
  logPlayerName = name;
}

std::string SysopLogPath() {
  const char* named = std::getenv("GORVIK_LOG");
  if (named != nullptr && *named != '\0') return named;
  if (logProgramPath.empty()) return "";
  return (std::filesystem::path(logProgramPath).parent_path() / "GORVIK.LOG").string();
}

std::string SysopLogLine(const std::string& what, const std::string& file, int dosError) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = stamp;
  // One log may serve several VORN directories: each line names the one the node runs in.
  std::error_code error;
  const std::filesystem::path dir = std::filesystem::current_path(error);
  line += " " + (error ? std::string("-") : dir.string());
  line += logNode >= 0 ? " node " + std::to_string(logNode) : std::string(" node -");
  line += logPlayer >= 0 ? " player " + std::to_string(logPlayer) : std::string(" player -");
  if (logPlayer >= 0 && !logPlayerName.empty()) line += " (" + logPlayerName + ")";
  line += ": " + what;
  if (!file.empty() && dosError != 0) {
    line += " (" + file + ", DOS error " + std::to_string(dosError) + ")";
  } else if (!file.empty()) {
    line += " (" + file + ")";
  } else if (dosError != 0) {
    line += " (DOS error " + std::to_string(dosError) + ")";
  }
  return Printable(line) + "\n";
}

void LogEvent(const std::string& what, const std::string& file, int dosError) {
  const std::string line = SysopLogLine(what, file, dosError);
  const std::string path = SysopLogPath();
  if (!path.empty()) {
    // The default place may be a directory others can write: a planted link is not followed.
    const bool named = std::getenv("GORVIK_LOG") != nullptr && *std::getenv("GORVIK_LOG") != '\0';
    // Never a pipe that would hold the node (nor a device), nor another user's file by a hard
    // link.
    const int flags =
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (named ? 0 : O_NOFOLLOW);
    const int fd = open(path.c_str(), flags, 0644);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_nlink == 1 || st.st_uid == geteuid()))
      WriteWhole(fd, line);
    if (fd >= 0) close(fd);
  }
  if (!StderrIsAPicture()) WriteWhole(STDERR_FILENO, line);
}

}  // namespace platform

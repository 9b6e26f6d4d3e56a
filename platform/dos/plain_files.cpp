#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

constexpr int kMostLinks = 8;  // links through links, as far as this system follows them
// The status flags an open may ask for that stay on the descriptor; the non-blocking open
// that keeps a pipe or a device from holding us is taken off again by setting these alone.
constexpr int kStatusFlags = O_APPEND | O_DIRECT | O_NOATIME | O_ASYNC;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The rule the kernel keeps in sticky shared directories (fs.protected_symlinks), kept here in
// every directory: a link is followed only when its owner is the directory's owner or this
// process's own user. *target: where the link leads, read from the very link judged.
bool LinkMayBeFollowed(const std::string& path, std::string* target) {
  const int fd = OpenName(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat link {
  }, dir{};
  char bytes[PATH_MAX];
  ssize_t n = -1;
  const std::string parent = DirectoryOf(path);
  if (fstat(fd, &link) == 0 && S_ISLNK(link.st_mode) && stat(parent.c_str(), &dir) == 0 &&
      (link.st_uid == geteuid() || link.st_uid == dir.st_uid)) {
    n = readlinkat(fd, "", bytes, sizeof bytes);
  }
  ::close(fd);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof bytes)) return false;
  target->assign(bytes, static_cast<size_t>(n));
  if ((*target)[0] != '/') *target = parent + "/" + *target;
  return true;
}

int OpenPlainAt(const std::string& path, int flags, mode_t mode, int depth, int* fd) {
  *fd = OpenName(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (*fd < 0 && errno == ELOOP) {
    std::string target;
    if (depth >= kMostLinks || !LinkMayBeFollowed(path, &target)) return kNotPlainFile;
    return OpenPlainAt(target, flags, mode, depth + 1, fd);
  }
  if (*fd < 0) return DosErrorFromErrno(errno, path);
  struct stat st {};
  int err = kOk;
  if (fstat(*fd, &st) != 0) {
    err = DosErrorFromErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = kAccessDenied;
  } else if (!S_ISREG(st.st_mode)) {
    err = kNotPlainFile;  // a pipe, a device, a socket: nothing a board keeps in a file
  } else if (st.st_nlink > 1 && st.st_uid != geteuid()) {
    err = kNotPlainFile;  // fs.protected_hardlinks would not have let it be made
  } else if (fcntl(*fd, F_SETFL, flags & kStatusFlags) != 0) {
    err = DosErrorFromErrno(errno);
  }
  if (err != kOk) {
    ::close(*fd);
    *fd = -1;
  }
  return err;
}

}  // namespace

int OpenPlain(const std::string& path, int flags, mode_t mode, int* fd) {
  return OpenPlainAt(path, flags, mode, 0, fd);
}

bool NameInTheWay(std::string_view name) {
  const std::string path = HostPath(name);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  int fd = -1;
  const int err = OpenPlain(path, O_RDONLY, 0, &fd);
  if (fd >= 0) ::close(fd);
  return err == kNotPlainFile;
}

}  // namespace platform::dos

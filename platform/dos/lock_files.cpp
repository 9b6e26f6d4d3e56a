#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

// Whether path names the file st describes (not something that took the name since).
bool NameLeadsTo(const std::string& path, const struct stat& st) {
  struct stat named {};
  return lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

// Whether path names the file open as fd.
bool NameLeadsTo(const std::string& path, int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && NameLeadsTo(path, st);
}

// An empty file of the node's own beside its lock files, linked in as each lock file it makes:
// a lock file made and erased many times a second then asks the disk for no new file (a disk
// without a journal searches past every file freed in the last half minute for each new one).
// One lock file at a time has it, in the directory it was first needed in, and only while no
// other name leads to it (a lock file left by a node killed while holding it); any other lock
// file is made afresh. Not on a network disk, whose links and locks other machines see late.
struct Spare {
  std::mutex guard;
  std::string name;  // empty: none
  std::string dir;
  int fd = -1;
  pid_t owner = 0;  // a child made by fork shares the parent's opens and makes its own
  bool unusable = false;
  bool lent = false;
};

Spare& TheSpare() {
  static Spare spare;
  return spare;
}

// Gives the file open as fd (unnamed, or the spare) the name path; false, with errno, when the
// name is taken or cannot be had.
bool LinkAs(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The spare for a lock file in dir, marked held; -1 when there is none to lend.
int BorrowSpare(const std::string& dir) {
  Spare& spare = TheSpare();
  std::lock_guard<std::mutex> hold(spare.guard);
  if (spare.name.empty() || spare.lent) return -1;
  if (spare.owner != getpid()) {
    if (spare.fd >= 0) ::close(spare.fd);
    spare.fd = -1;
    spare.unusable = false;
    spare.owner = getpid();
  }
  if (spare.unusable || (spare.fd >= 0 && spare.dir != dir)) return -1;
  if (spare.fd < 0) {
    spare.dir = dir;
    spare.fd = ::open((dir + "/" + spare.name).c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {};
    if (spare.fd >= 0 && (fstat(spare.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
                          st.st_size != 0 || OnNetworkDisk(spare.fd))) {
      ::close(spare.fd);
      spare.fd = -1;
    }
    if (spare.fd < 0) {
      spare.unusable = true;
      return -1;
    }
  }
  // Marked before anything else may lead to it; a look at it by another node stands in the way.
  if (Lock(spare.fd, Mark::Held, F_WRLCK) != 0) return -1;
  struct stat st {};
  if (fstat(spare.fd, &st) != 0 || st.st_nlink != 1) {
    Unlock(spare.fd, Mark::Held, Mark::Held);
    return -1;
  }
  spare.lent = true;
  return spare.fd;
}

void ReturnSpare(int fd) {
  Spare& spare = TheSpare();
  std::lock_guard<std::mutex> hold(spare.guard);
  Unlock(fd, Mark::Held, Mark::Held);
  spare.lent = false;
}

}  // namespace

std::string LockFileSpareName(int node) {
  char host[65] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  std::string machine;
  for (const char* c = host; *c != 0 && machine.size() < 32; ++c) {
    const bool plain =
        (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
    machine += plain ? *c : '_';
  }
  return ".gorvik-lock." + std::to_string(node) + "." + (machine.empty() ? "local" : machine);
}

void DropLockFileSpare() {
  Spare& spare = TheSpare();
  std::lock_guard<std::mutex> hold(spare.guard);
  if (spare.fd >= 0 && spare.owner == getpid() && !spare.lent) {
    // Only while the name still leads to it and no lock file does.
    const std::string path = spare.dir + "/" + spare.name;
    struct stat mine {};
    if (fstat(spare.fd, &mine) == 0 && mine.st_nlink == 1 && NameLeadsTo(path, mine)) unlink(path.c_str());
    ::close(spare.fd);
    spare.fd = -1;
    spare.name.clear();
  }
}

void SetLockFileSpare(int node) {
  const std::string name = node > 0 ? LockFileSpareName(node) : std::string();
  Spare& spare = TheSpare();
  std::lock_guard<std::mutex> hold(spare.guard);
  if (spare.fd >= 0 && spare.owner == getpid()) ::close(spare.fd);
  spare.fd = -1;
  spare.owner = 0;
  spare.unusable = spare.lent = false;
  spare.dir.clear();
  spare.name = name;
}

LockFile::~LockFile() { Close(); }

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), gaveWay_(other.gaveWay_), spare_(other.spare_) {
  other.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    gaveWay_ = other.gaveWay_;
    spare_ = other.spare_;
    other.fd_ = -1;
  }
  return *this;
}

void LockFile::Close() {
  if (fd_ >= 0 && spare_) ReturnSpare(fd_);
  if (fd_ >= 0 && !spare_) ::close(fd_);
  fd_ = -1;
  spare_ = false;
}

int LockFile::Create(std::string_view name) {
  Close();
  gaveWay_ = false;
  // The directory is listed for another spelling of the name only once the file is made, by
  // the one node that made it: every node woken by a lock let go would list it otherwise.
  bool taken = false;
  std::string path = ResolvePath(name, false, &taken);
  // Made unnamed, marked, then given its name only if the name is free: the lock file is
  // marked from the moment it is there. A link of that name, even one leading nowhere, counts
  // as taken; nothing is ever made through it.
  // A name already taken is answered as such without making a file only to throw it away:
  // on a busy board most tries find the lock held, and every file made and dropped costs the
  // disk an inode.
  if (taken) return kFileExists;
  std::string dir =
      path.rfind('/') == std::string::npos ? "." : path.substr(0, std::max<size_t>(1, path.rfind('/')));
  if (int spare = BorrowSpare(dir); spare >= 0) {
    if (LinkAs(spare, path)) return Keep(spare, path, true);
    int err = errno;
    ReturnSpare(spare);
    if (err == EEXIST) return kFileExists;
  }
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    Lock(fd, Mark::Held, F_WRLCK);
    if (LinkAs(fd, path)) return Keep(fd, path);
    int err = errno;
    ::close(fd);
    if (err == EEXIST) return kFileExists;
  }
  // A disk without unnamed files (a network disk): made by name, then marked.
  for (;;) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno, path);
    // A node breaking a lock it found unheld holds the mark while it erases the name; if it
    // came in between our create and our mark, this file is as good as gone: make another.
    int err = Lock(fd, Mark::Held, F_WRLCK);
    if (err == EAGAIN || err == EACCES) {
      ::close(fd);
      continue;
    }
    // On a disk without locks the file is the lock alone, as for a program without the mark.
    return Keep(fd, path);
  }
}

// The file made is the lock file, unless a lock file of another spelling (a program that
// names it otherwise) is beside it: that is the same lock and was there first, and ours goes.
int LockFile::Keep(int fd, const std::string& path, bool spare) {
  fd_ = fd;
  path_ = path;
  spare_ = spare;
  if (!OtherSpellingBeside(path_)) return kOk;
  Remove();
  gaveWay_ = true;
  return kFileExists;
}

void LockFile::Remove() {
  if (fd_ < 0) return;
  if (NameLeadsTo(path_, fd_)) unlink(path_.c_str());
  Close();
}

namespace {

// The name opened for looking at the mark only, never through a link, never blocking on a
// device or a pipe. -1 with the state when there is nothing to look at.
int OpenLockFile(const std::string& path, LockFileState* state, int access = O_RDONLY) {
  int fd = OpenName(path, access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *state = errno == ENOENT ? LockFileState::Absent : LockFileState::InTheWay;
    return -1;
  }
  // A lock file removed by another machine since our open answers ESTALE from then on: it is
  // gone, and the next try finds the name afresh.
  struct stat st {};
  int err = fstat(fd, &st) == 0 ? 0 : errno;
  if (err == 0 && !S_ISREG(st.st_mode)) err = EISDIR;
  struct flock held = MarkRange(Mark::Held, Mark::Held, F_WRLCK);
  if (err == 0 && fcntl(fd, F_OFD_GETLK, &held) != 0) {
    if (errno == ESTALE) err = ESTALE;
    held.l_type = F_UNLCK;  // no answer (a disk without locks): nobody is seen holding it
  }
  // Opened just before its maker erased it and let go: the lock is gone, not left behind.
  if (err == 0 && held.l_type == F_UNLCK && !NameLeadsTo(path, st)) err = ENOENT;
  if (err != 0) {
    ::close(fd);
    *state = err == ESTALE || err == ENOENT ? LockFileState::Absent : LockFileState::InTheWay;
    return -1;
  }
  *state = held.l_type != F_UNLCK ? LockFileState::Live : LockFileState::Unheld;
  return fd;
}

}  // namespace

LockFileLook::LockFileLook(std::string_view name, bool otherSpellings) {
  fd_ = OpenLockFile(ResolvePath(name, otherSpellings), &state_);
}

LockFileLook::~LockFileLook() {
  if (fd_ >= 0) ::close(fd_);
}

void LockFileLook::AwaitRelease(int ms) {
  // A shared hold waits only for the maker's exclusive one; waiters never stand in each
  // other's way.
  if (state_ == LockFileState::Live && LockWithin(fd_, Mark::Held, Mark::Held, F_RDLCK, ms)) {
    Unlock(fd_, Mark::Held, Mark::Held);
  }
}

LockFileState ProbeLockFile(std::string_view name) { return LockFileLook(name).State(); }

void BreakLockFile(std::string_view name) {
  std::string path = HostPath(name);
  LockFileState state = LockFileState::Absent;
  int fd = OpenLockFile(path, &state);
  if (fd < 0) return;
  // While we hold the mark no maker can take it, so the file stays one nobody holds.
  if (state == LockFileState::Unheld && Lock(fd, Mark::Held, F_RDLCK) == 0) {
    if (NameLeadsTo(path, fd)) unlink(path.c_str());
  }
  ::close(fd);
}

int Turn::Open(std::string_view name, int place) {
  Release();
  place_ = place;
  // The turn's file stays once made: the spelling it was found at is tried first, and only
  // a name not there is resolved afresh and made.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  std::string path = KnownSpelling(name);
  int fd = path.empty() ? -1 : OpenName(path, kFlags);
  if (fd < 0) {
    path = HostPath(name);
    fd = OpenName(path, kFlags | O_CREAT, 0666);
  }
  if (fd < 0) return DosErrorFromErrno(errno, path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  RememberSpelling(name, path);
  return kOk;
}

bool Turn::Take(int ms) { return TakeAs(F_WRLCK, ms); }

bool Turn::TakeShared(int ms) { return TakeAs(F_RDLCK, ms); }

namespace {

Mark TurnAt(int place) { return static_cast<Mark>(static_cast<off_t>(Mark::Turn) + place); }

}  // namespace

bool Turn::TakeAs(short type, int ms) {
  if (fd_ < 0) return false;
  if (LockWithin(fd_, TurnAt(place_), TurnAt(place_), type, ms)) return true;
  // Without locks on this disk there are no turns, as without sharing support.
  struct flock probe = MarkRange(TurnAt(place_), TurnAt(place_), type);
  return fcntl(fd_, F_OFD_GETLK, &probe) != 0 && LocksUnsupported(errno);
}

bool Turn::HeldByOthers() const { return fd_ >= 0 && HeldByOther(fd_, TurnAt(place_)); }

void Turn::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform::dos

#include "platform/dos/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace platform::dos {

namespace {

// Sharing is kept in open-file-description locks on single bytes far beyond the end of any
// real file. Every open holds shared locks on the marks of its access and its denies; an open
// looks at the marks of all other opens while it holds the gate, so two opens cannot race.
constexpr off_t kMarkBase = 0x7FFFFFFF00000000;
enum class Mark : off_t {
  Gate = 0,
  Append = 1,  // held while an append cuts and writes
  OpenRead = 2,
  OpenWrite = 3,
  DeniesRead = 4,
  DeniesWrite = 5,
  Compat = 6,
  Held = 7,  // a lock file's maker holds it exclusively while the lock is its own
  Turn = 8,  // held exclusively by the node whose turn it is
};
constexpr Mark kFirstMark = Mark::OpenRead;
constexpr Mark kLastMark = Mark::Compat;

struct ModeParts {
  bool reads, writes, deniesRead, deniesWrite, compat;
};

bool ValidMode(uint8_t mode) {
  // Bit 7 (not inherited by child programs) means nothing here; bit 3 is reserved.
  return (mode & 0x07) <= kAccessReadWrite && (mode & 0x08) == 0 && (mode & 0x70) <= kShareDenyNone;
}

ModeParts PartsOf(uint8_t mode) {
  uint8_t access = mode & 0x07, share = mode & 0x70;
  return {access == kAccessRead || access == kAccessReadWrite,
          access == kAccessWrite || access == kAccessReadWrite,
          share == kShareDenyAll || share == kShareDenyRead,
          share == kShareDenyAll || share == kShareDenyWrite, share == kShareCompat};
}

// The bytes of the marks first to last, far beyond the end of any file.
struct flock MarkRange(Mark first, Mark last, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkBase + static_cast<off_t>(first);
  lock.l_len = static_cast<off_t>(last) - static_cast<off_t>(first) + 1;
  return lock;
}

int LockCall(int fd, Mark first, Mark last, short type, bool wait) {
  struct flock lock = MarkRange(first, last, type);
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int Lock(int fd, Mark mark, short type, bool wait = false) { return LockCall(fd, mark, mark, type, wait); }
void Unlock(int fd, Mark first, Mark last) { LockCall(fd, first, last, F_UNLCK, false); }

bool HeldByOther(int fd, Mark first, Mark last) {
  struct flock lock = MarkRange(first, last, F_WRLCK);  // conflicts with any lock of another open
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}
bool HeldByOther(int fd, Mark mark) { return HeldByOther(fd, mark, mark); }

// A blocking lock call cut short by a timer of the waiting thread: the timer's signal has a
// handler that does nothing and no restart, so the call ends with EINTR. After its first
// expiry the timer ticks every millisecond, in case that expiry came before the call began.
int WaitSignal() { return SIGRTMIN + 5; }

void OnWaitTimer(int) {}

struct WaitTimer {
  pid_t owner = 0;  // a child made by fork has no timers and makes its own
  timer_t id{};
  ~WaitTimer() {
    if (owner == getpid()) timer_delete(id);
  }
};
thread_local WaitTimer waitTimer;

bool ArmWaitTimer(int ms) {
  if (waitTimer.owner != getpid()) {
    static std::once_flag installed;
    std::call_once(installed, [] {
      struct sigaction action {};
      action.sa_handler = OnWaitTimer;
      sigemptyset(&action.sa_mask);
      sigaction(WaitSignal(), &action, nullptr);
    });
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WaitSignal();
    event._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &event, &waitTimer.id) != 0) return false;
    waitTimer.owner = getpid();
  }
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  when.it_interval.tv_nsec = 1000000L;
  return timer_settime(waitTimer.id, 0, &when, nullptr) == 0;
}

void DisarmWaitTimer() {
  itimerspec never{};
  timer_settime(waitTimer.id, 0, &never, nullptr);
}

// Takes the lock, waiting at most ms for it; false when the time passed, a signal came or
// the lock cannot be had at all.
bool LockWithin(int fd, Mark first, Mark last, short type, int ms) {
  struct flock lock = MarkRange(first, last, type);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if ((errno != EAGAIN && errno != EACCES) || ms <= 0) return false;
  if (!ArmWaitTimer(ms)) {
    poll(nullptr, 0, ms);  // no early wake, but the wait keeps its length
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  bool taken = fcntl(fd, F_OFD_SETLKW, &lock) == 0;
  DisarmWaitTimer();
  return taken;
}

// Waits at most ms until no other open holds the mark, without keeping it.
void AwaitMarkFree(int fd, Mark mark, int ms) {
  if (LockWithin(fd, mark, mark, F_WRLCK, ms)) Unlock(fd, mark, mark);
}

bool LocksUnsupported(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP; }

// The same rule as SharingAllows, asked of the marks that all other opens hold together.
bool ConflictHeld(int fd, const ModeParts& asked) {
  // An open that denies nothing meets only the two deny marks, side by side and mostly free:
  // one look for both.
  if (!asked.deniesRead && !asked.deniesWrite && !HeldByOther(fd, Mark::DeniesRead, Mark::DeniesWrite))
    return false;
  bool heldDeniesRead = HeldByOther(fd, Mark::DeniesRead);
  bool heldDeniesWrite = HeldByOther(fd, Mark::DeniesWrite);
  if (asked.reads && heldDeniesRead) return true;
  if (asked.writes && heldDeniesWrite) return true;
  if (asked.deniesRead && HeldByOther(fd, Mark::OpenRead)) return true;
  if (asked.deniesWrite && HeldByOther(fd, Mark::OpenWrite)) return true;
  if (asked.compat && (heldDeniesRead || heldDeniesWrite)) return true;
  if ((asked.deniesRead || asked.deniesWrite) && HeldByOther(fd, Mark::Compat)) return true;
  return false;
}

int TakeSharing(int fd, uint8_t mode) {
  int accessFlags = fcntl(fd, F_GETFL) & O_ACCMODE;
  bool readable = accessFlags != O_WRONLY, writable = accessFlags != O_RDONLY;
  ModeParts parts = PartsOf(mode);
  // Every refusal involves an open that denies something: such an open has the gate alone,
  // while opens that deny nothing, which never refuse each other, share it. A read-only
  // descriptor can only share the gate; its marks are checked again after they are set, so two
  // such opens may both be refused but never both let in.
  const bool denies = parts.deniesRead || parts.deniesWrite;
  if (int err = Lock(fd, Mark::Gate, writable && denies ? F_WRLCK : F_RDLCK, true)) {
    return LocksUnsupported(err) ? kOk : DosErrorFromErrno(err);
  }
  // A write-only descriptor cannot take shared locks; exclusive marks refuse more, never less.
  short markType = readable ? F_RDLCK : F_WRLCK;
  bool ok = true;
  auto set = [&](bool wanted, Mark mark) {
    if (ok && wanted && Lock(fd, mark, markType) != 0) ok = false;
  };
  if (parts.reads && parts.writes) {
    ok = LockCall(fd, Mark::OpenRead, Mark::OpenWrite, markType, false) == 0;
  } else {
    set(parts.reads, Mark::OpenRead);
    set(parts.writes, Mark::OpenWrite);
  }
  set(parts.deniesRead, Mark::DeniesRead);
  set(parts.deniesWrite, Mark::DeniesWrite);
  set(parts.compat, Mark::Compat);
  if (ok && ConflictHeld(fd, parts)) ok = false;
  if (!ok) Unlock(fd, kFirstMark, kLastMark);
  Unlock(fd, Mark::Gate, Mark::Gate);
  return ok ? kOk : kAccessDenied;
}

bool ParentIsDirectory(std::string_view hostPath) {
  std::string path(hostPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int ReadError(int err) { return err == EIO ? kReadFault : DosErrorFromErrno(err); }
int WriteError(int err) { return err == EIO ? kWriteFault : DosErrorFromErrno(err); }

int WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WriteError(errno);
    if (n == 0) return kDiskFull;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return kOk;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The entry of dir spelled like component, found the same way however component is spelled,
// so that every spelling of a name finds the same file (3RDPARTY.DAT and 3rdparty.dat, both on
// a case-sensitive disk, are one name): the spelling in capitals when it is there, else the one
// in lower case, else the spelling given (a mixed-case directory of a path is found without
// listing its parent on every call), else the first in byte order of those equal without
// regard to case. Empty when there is none. A directory that cannot be listed finds those
// three spellings only.
std::string FindEntry(const std::string& dir, const std::string& component, bool list = true) {
  std::string upper = component, lower = component;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (char& c : lower) c = LowerAscii(c);
  struct stat st;
  if (lstat((dir + upper).c_str(), &st) == 0) return upper;
  if (lstat((dir + lower).c_str(), &st) == 0) return lower;
  if (component != upper && component != lower && lstat((dir + component).c_str(), &st) == 0)
    return component;
  if (!list) return {};
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return {};
  std::string best;
  while (dirent* entry = readdir(listing)) {
    std::string_view found = entry->d_name;
    if (SameNoCase(found, component) && (best.empty() || found < best)) best = found;
  }
  closedir(listing);
  return best;
}

// Whether the directory of path has an entry spelled otherwise than path's last name but the
// same without regard to case. False when the directory cannot be listed.
bool OtherSpellingBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    std::string_view other = entry->d_name;
    if (other != name && SameNoCase(other, name)) found = true;
  }
  closedir(listing);
  return found;
}

// A name beside path that nobody can guess ahead: path, a dot and 16 random hex digits.
std::string UnpredictableName(const std::string& path) {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid());
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(bits));
  return path + suffix;
}

// Opens a new file for writing at path, or beside it: exclusive create, no following of
// links (both hold on NFS from version 3 on). A taken name is cleared once when clearTaken
// allows it; after that, unpredictable names are tried.
int OpenFresh(const std::string& path, bool clearTaken, int* fd, std::string* made) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  constexpr int kUnpredictableTries = 8;
  std::string name = path;
  for (int tries = 0; tries <= kUnpredictableTries + 1; ++tries) {
    *fd = ::open(name.c_str(), kFlags, 0666);
    if (*fd >= 0) {
      *made = name;
      return kOk;
    }
    if (errno != EEXIST) return DosErrorFromErrno(errno, name);
    bool cleared = false;
    if (clearTaken && name == path) {
      struct stat st;
      cleared = lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(name.c_str()) == 0;
      clearTaken = false;
    }
    if (!cleared) name = UnpredictableName(path);
  }
  return kFileExists;
}

// The mode of the file that is at path, not of whatever a link there leads to. A share that
// keeps no modes refuses the change, and that is no failure of the write.
void CopyModeOf(const std::string& path, int fd) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)fchmod(fd, st.st_mode & 0777);
}

}  // namespace

bool SharingAllows(uint8_t heldMode, uint8_t askedMode) {
  if (!ValidMode(heldMode) || !ValidMode(askedMode)) return false;
  ModeParts held = PartsOf(heldMode), asked = PartsOf(askedMode);
  bool heldDenies = held.deniesRead || held.deniesWrite;
  bool askedDenies = asked.deniesRead || asked.deniesWrite;
  if (held.compat || asked.compat) return !heldDenies && !askedDenies;
  return !(held.deniesRead && asked.reads) && !(held.deniesWrite && asked.writes) &&
         !(asked.deniesRead && held.reads) && !(asked.deniesWrite && held.writes);
}

int DosErrorFromErrno(int err, std::string_view hostPath) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return !hostPath.empty() && !ParentIsDirectory(hostPath) ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EBADF: return kInvalidHandle;
    case EEXIST: return kFileExists;
    case EXDEV: return kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EIO: return kReadFault;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY and what DOS has no word for
      return kAccessDenied;
  }
}

namespace {

// HostPath; with listLast false the last name is looked for only in the spellings found
// without listing its directory (as given, in capitals, in lower case).
std::string ResolvePath(std::string_view dosName, bool listLast) {
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string out;
  size_t pos = 0;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    char drive = static_cast<char>(name[0] & ~0x20);
    const char* dir = std::getenv((std::string("GORVIK_DRIVE_") + drive).c_str());
    std::string rest = name.substr(2);
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    if (dir == nullptr || *dir == '\0') return std::string("/dev/null/drive-") + drive + rest;
    out = dir;
    while (!out.empty() && out.back() == '/') out.pop_back();
    name = out + rest;
    pos = out.size();
  }
  // Separators are copied as they are; each name between them is looked up in what is
  // resolved so far, until one is missing.
  bool missing = false;
  while (pos < name.size()) {
    if (name[pos] == '/') {
      out += '/';
      ++pos;
      continue;
    }
    size_t end = std::min(name.find('/', pos), name.size());
    std::string component = name.substr(pos, end - pos);
    pos = end;
    if (!missing && component != "." && component != "..") {
      std::string found = FindEntry(out, component, listLast || end < name.size());
      if (found.empty()) {
        missing = true;
      } else {
        component = found;
      }
    }
    out += component;
  }
  return out;
}

}  // namespace

std::string HostPath(std::string_view dosName) { return ResolvePath(dosName, true); }

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_), mode_(other.mode_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    mode_ = other.mode_;
    other.fd_ = -1;
  }
  return *this;
}

int File::Adopt(int fd, uint8_t mode) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  if (int err = TakeSharing(fd, mode)) {
    ::close(fd);
    return err;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  mode_ = mode;
  return kOk;
}

int File::Open(std::string_view name, uint8_t mode) {
  if (!ValidMode(mode)) return kInvalidAccess;
  std::string path = HostPath(name);
  // Read and write, whatever DOS asked, so that every open can take the gate; the asked
  // access is kept by Read and Write. A file we may only read or only write is opened so.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  uint8_t access = mode & 0x07;
  if (fd < 0 && access != kAccessReadWrite &&
      (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    fd = ::open(path.c_str(), (access == kAccessRead ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  }
  if (fd < 0) return DosErrorFromErrno(errno, path);
  return Adopt(fd, mode);
}

int File::Create(std::string_view name) {
  std::string path = HostPath(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, path);
  // Cut only once the sharing check let us in, so a refused create leaves the file whole.
  if (int err = Adopt(fd, kAccessReadWrite | kShareCompat)) return err;
  if (ftruncate(fd_, 0) != 0) {
    int err = WriteError(errno);
    Close();
    return err;
  }
  return kOk;
}

int File::CreateNew(std::string_view name) {
  std::string path = HostPath(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, path);
  return Adopt(fd, kAccessReadWrite | kShareCompat);
}

int File::CreateFresh(std::string_view name, std::string* made) {
  int fd = -1;
  if (int err = OpenFresh(HostPath(name), true, &fd, made)) return err;
  return Adopt(fd, kAccessReadWrite | kShareCompat);
}

int File::TakeModeOf(std::string_view name) {
  if (fd_ < 0) return kInvalidHandle;
  CopyModeOf(HostPath(name), fd_);
  return kOk;
}

int File::Seek(int64_t position) {
  if (fd_ < 0) return kInvalidHandle;
  if (position < 0) return kSeekError;
  if (lseek(fd_, position, SEEK_SET) < 0) return kSeekError;
  return kOk;
}

int File::Read(void* buffer, size_t count, size_t* got) {
  size_t total = 0;
  if (got != nullptr) *got = 0;
  if (fd_ < 0) return kInvalidHandle;
  if ((mode_ & 0x07) == kAccessWrite) return kAccessDenied;
  while (total < count) {
    ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadError(errno);
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (got != nullptr) *got = total;
  }
  return kOk;
}

int File::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return kInvalidHandle;
  if ((mode_ & 0x07) == kAccessRead) return kAccessDenied;
  return WriteAll(fd_, static_cast<const char*>(buffer), count);
}

int File::Size(int64_t* size) {
  if (fd_ < 0) return kInvalidHandle;
  struct stat st;
  if (fstat(fd_, &st) != 0) return ReadError(errno);
  *size = st.st_size;
  return kOk;
}

int File::Truncate(int64_t size) {
  if (fd_ < 0) return kInvalidHandle;
  if ((mode_ & 0x07) == kAccessRead) return kAccessDenied;
  if (size < 0) return kSeekError;
  if (ftruncate(fd_, size) != 0) return WriteError(errno);
  return kOk;
}

int File::Sync() {
  if (fd_ < 0) return kInvalidHandle;
  if (fsync(fd_) != 0) return WriteError(errno);
  return kOk;
}

int File::Close() {
  if (fd_ < 0) return kInvalidHandle;
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after EINTR too; only a real failure is reported.
  if (::close(fd) != 0 && errno != EINTR) return WriteError(errno);
  return kOk;
}

int Erase(std::string_view name) {
  std::string path = HostPath(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno, path);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (unlink(path.c_str()) != 0) return DosErrorFromErrno(errno, path);
  return kOk;
}

int Rename(std::string_view from, std::string_view to) {
  std::string fromPath = HostPath(from), toPath = HostPath(to);
  struct stat st;
  if (lstat(fromPath.c_str(), &st) != 0) return DosErrorFromErrno(errno, fromPath);
  if (rename(fromPath.c_str(), toPath.c_str()) != 0) return DosErrorFromErrno(errno, toPath);
  return kOk;
}

bool FileExists(std::string_view name) {
  File file;
  if (file.Open(name, kAccessRead | kShareDenyNone) != kOk) return false;
  if (int err = file.Close(); err != kOk) {
    throw std::runtime_error("closing " + std::string(name) + " failed: DOS error " + std::to_string(err));
  }
  return true;
}

void DeleteIfExists(std::string_view name) {
  if (FileExists(name)) (void)Erase(name);
}

int TextReader::Open(std::string_view name, uint8_t mode) {
  buffer_.clear();
  pos_ = 0;
  ended_ = markSeen_ = false;
  taken_ = 0;
  error_ = kOk;
  return file_.Open(name, mode);
}

int TextReader::Fill() {
  char chunk[4096];
  size_t got = 0;
  buffer_.clear();
  pos_ = 0;
  int err = file_.Read(chunk, sizeof chunk, &got);
  if (err != kOk || got == 0) {
    ended_ = true;
    if (error_ == kOk) error_ = err;
    return err;
  }
  taken_ += static_cast<int64_t>(got);
  buffer_.assign(chunk, got);
  size_t eofMark = buffer_.find('\x1A');
  if (eofMark != std::string::npos) {
    buffer_.resize(eofMark);
    ended_ = markSeen_ = true;
  }
  return kOk;
}

bool TextReader::Peek(uint8_t* ch) {
  while (pos_ >= buffer_.size()) {
    if (ended_) return false;
    Fill();
  }
  *ch = static_cast<uint8_t>(buffer_[pos_]);
  return true;
}

bool TextReader::Eof() {
  uint8_t ch;
  return !Peek(&ch);
}

int TextReader::ReadLine(std::string* line) {
  line->clear();
  uint8_t ch;
  while (Peek(&ch)) {
    ++pos_;
    if (ch == '\n') break;
    if (ch == '\r') {
      if (Peek(&ch) && ch == '\n') ++pos_;
      break;
    }
    if (line->size() < 255) line->push_back(static_cast<char>(ch));
  }
  return error_;
}

int TextReader::ReadChar(uint8_t* ch, bool* eof) {
  *eof = !Peek(ch);
  if (*eof) {
    *ch = 0x1A;
  } else {
    ++pos_;
  }
  return error_;
}

int TextReader::Close() {
  buffer_.clear();
  pos_ = 0;
  ended_ = false;
  error_ = kOk;
  return file_.Close();
}

namespace {

// The last bytes of a file, where appends look for an end mark and for the last line's end.
struct Tail {
  int64_t start = 0;
  char bytes[128];
  size_t got = 0;
  const char* EndMark() const { return std::find(bytes, bytes + got, '\x1A'); }
  // No end mark, and the last line ended (or nothing there at all).
  bool Clean() const {
    if (EndMark() != bytes + got) return false;
    return got == 0 ? start == 0 : bytes[got - 1] == '\n' || bytes[got - 1] == '\r';
  }
};

int ReadTail(File& file, Tail* tail) {
  int64_t size = 0;
  int err = file.Size(&size);
  tail->start = std::max<int64_t>(0, size - static_cast<int64_t>(sizeof tail->bytes));
  if (err == kOk) err = file.Seek(tail->start);
  if (err == kOk) err = file.Read(tail->bytes, static_cast<size_t>(size - tail->start), &tail->got);
  return err;
}

// The write goes to the end as it is then, whoever wrote last; the file is closed.
int WriteAtEnd(File& file, std::string_view text) {
  int err = fcntl(file.Descriptor(), F_SETFL, fcntl(file.Descriptor(), F_GETFL) | O_APPEND) != 0
                ? WriteError(errno)
                : file.Write(text.data(), text.size());
  int closeErr = file.Close();
  return err != kOk ? err : closeErr;
}

int Append(std::string_view name, std::string_view text, bool wholeLines) {
  File file;
  if (int err = file.Open(name, kAccessReadWrite | kShareCompat)) return err;
  // Whole lines onto a clean tail go to the end sharing the append lock, never waiting for
  // each other: every such write leaves the tail clean. An append that must cut a mark or end a
  // line first has the lock alone, so the tail it judges is no write in progress that the disk
  // shows only in part (a write is seen a page at a time).
  const int fd = file.Descriptor();
  Tail tail;
  if (wholeLines && !text.empty() && text.back() == '\n') {
    const int err = Lock(fd, Mark::Append, F_RDLCK, true);
    if ((err == 0 || LocksUnsupported(err)) && ReadTail(file, &tail) == kOk && tail.Clean())
      return WriteAtEnd(file, text);
    // Let go before waiting for the lock alone: two sharers waiting for it would wait for ever.
    if (err == 0) Unlock(fd, Mark::Append, Mark::Append);
  }
  if (int err = Lock(fd, Mark::Append, F_WRLCK, true); err != 0 && !LocksUnsupported(err)) {
    file.Close();
    return DosErrorFromErrno(err);
  }
  int err = ReadTail(file, &tail);
  const char* end = tail.bytes + tail.got;
  if (err == kOk) {
    const char* eofMark = tail.EndMark();
    if (eofMark != end) err = file.Truncate(tail.start + (eofMark - tail.bytes));
    end = eofMark;
  }
  // Decided under the append lock: no other appender can end the line meanwhile.
  std::string lines;
  char last = end != tail.bytes ? end[-1] : '\n';
  if (wholeLines && err == kOk && end == tail.bytes && tail.start > 0) {
    size_t one = 0;
    err = file.Seek(tail.start - 1);
    if (err == kOk) err = file.Read(&last, 1, &one);
  }
  if (wholeLines && last != '\n' && last != '\r') {
    lines = "\r\n";
    lines += text;
    text = lines;
  }
  if (err != kOk) {
    file.Close();
    return err;
  }
  return WriteAtEnd(file, text);
}

}  // namespace

int AppendText(std::string_view name, std::string_view text) { return Append(name, text, false); }

int AppendLines(std::string_view name, std::string_view text) { return Append(name, text, true); }

int ReplaceFile(std::string_view name, std::string_view contents) {
  std::string path = HostPath(name);
  std::string temp;
  int fd = -1;
  if (int err = OpenFresh(path + ".new" + std::to_string(getpid()), false, &fd, &temp)) return err;
  CopyModeOf(path, fd);
  int err = WriteAll(fd, contents.data(), contents.size());
  if (err == kOk && fsync(fd) != 0) err = WriteError(errno);
  if (::close(fd) != 0 && err == kOk && errno != EINTR) err = WriteError(errno);
  if (err == kOk && rename(temp.c_str(), path.c_str()) != 0) err = DosErrorFromErrno(errno, path);
  if (err != kOk) {
    unlink(temp.c_str());
    return err;
  }
  // The new name itself must survive a crash too.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
  return kOk;
}

int PatchFile(std::string_view name, int64_t expectedSize, int64_t offset, std::string_view bytes) {
  std::string path = HostPath(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return DosErrorFromErrno(errno, path);
  struct stat st {};
  int err = kOk;
  if (fstat(fd, &st) != 0) {
    err = DosErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size != expectedSize) {
    err = kAccessDenied;
  }
  if (err == kOk && pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
    err = WriteError(errno);
  if (err == kOk && fdatasync(fd) != 0) err = WriteError(errno);
  if (::close(fd) != 0 && err == kOk && errno != EINTR) err = WriteError(errno);
  return err;
}

void AwaitSharing(std::string_view name, uint8_t mode, int ms) {
  if (ms <= 0) return;
  std::string path = HostPath(name);
  // A descriptor of its own, outside the sharing rule: it only watches the marks.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    poll(nullptr, 0, ms);
    return;
  }
  ModeParts asked = PartsOf(mode);
  std::vector<Mark> refusing;
  if (asked.reads || asked.compat) refusing.push_back(Mark::DeniesRead);
  if (asked.writes || asked.compat) refusing.push_back(Mark::DeniesWrite);
  if (asked.deniesRead) refusing.push_back(Mark::OpenRead);
  if (asked.deniesWrite) refusing.push_back(Mark::OpenWrite);
  if (asked.deniesRead || asked.deniesWrite) refusing.push_back(Mark::Compat);
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (Mark mark : refusing) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int left =
        ms - static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) break;
    if (HeldByOther(fd, mark)) AwaitMarkFree(fd, mark, left);
  }
  ::close(fd);
}

LockFile::~LockFile() { Close(); }

LockFile::LockFile(LockFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void LockFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int LockFile::Create(std::string_view name) {
  Close();
  // The directory is listed for another spelling of the name only once the file is made, by
  // the one node that made it: every node woken by a lock let go would list it otherwise.
  std::string path = ResolvePath(name, false);
  // Made unnamed, marked, then given its name only if the name is free: the lock file is
  // marked from the moment it is there. A link of that name, even one leading nowhere, counts
  // as taken; nothing is ever made through it.
  // A name already taken is answered as such without making a file only to throw it away:
  // on a busy board most tries find the lock held, and every file made and dropped costs the
  // disk an inode.
  struct stat taken {};
  if (lstat(path.c_str(), &taken) == 0) return kFileExists;
  std::string dir =
      path.rfind('/') == std::string::npos ? "." : path.substr(0, std::max<size_t>(1, path.rfind('/')));
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    Lock(fd, Mark::Held, F_WRLCK);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      fd_ = fd;
      path_ = path;
      return GiveWayToOtherSpelling();
    }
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
    fd_ = fd;
    path_ = path;
    return GiveWayToOtherSpelling();
  }
}

// A lock file of another spelling (a program that names it otherwise) is the same lock and
// was there first: ours goes again.
int LockFile::GiveWayToOtherSpelling() {
  if (!OtherSpellingBeside(path_)) return kOk;
  Remove();
  return kFileExists;
}

void LockFile::Remove() {
  if (fd_ < 0) return;
  struct stat mine {
  }, named{};
  if (fstat(fd_, &mine) == 0 && lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
      mine.st_ino == named.st_ino) {
    unlink(path_.c_str());
  }
  Close();
}

namespace {

// The name opened for looking at the mark only, never through a link, never blocking on a
// device or a pipe. -1 with the state when there is nothing to look at.
int OpenLockFile(const std::string& path, LockFileState* state, int access = O_RDONLY) {
  int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *state = errno == ENOENT ? LockFileState::Absent : LockFileState::InTheWay;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *state = LockFileState::InTheWay;
    return -1;
  }
  *state = HeldByOther(fd, Mark::Held) ? LockFileState::Live : LockFileState::Unheld;
  return fd;
}

}  // namespace

LockFileState ProbeLockFile(std::string_view name) {
  LockFileState state = LockFileState::Absent;
  int fd = OpenLockFile(HostPath(name), &state);
  if (fd >= 0) ::close(fd);
  return state;
}

void AwaitLockFile(std::string_view name, int ms) {
  LockFileState state = LockFileState::Absent;
  int fd = OpenLockFile(HostPath(name), &state);
  if (fd < 0) return;
  // A shared hold waits only for the maker's exclusive one; waiters never stand in each
  // other's way.
  if (state == LockFileState::Live && LockWithin(fd, Mark::Held, Mark::Held, F_RDLCK, ms)) {
    Unlock(fd, Mark::Held, Mark::Held);
  }
  ::close(fd);
}

void BreakLockFile(std::string_view name) {
  std::string path = HostPath(name);
  LockFileState state = LockFileState::Absent;
  int fd = OpenLockFile(path, &state);
  if (fd < 0) return;
  // While we hold the mark no maker can take it, so the file stays one nobody holds.
  if (state == LockFileState::Unheld && Lock(fd, Mark::Held, F_RDLCK) == 0) {
    struct stat found {
    }, named{};
    if (fstat(fd, &found) == 0 && lstat(path.c_str(), &named) == 0 && found.st_dev == named.st_dev &&
        found.st_ino == named.st_ino) {
      unlink(path.c_str());
    }
  }
  ::close(fd);
}

int Turn::Open(std::string_view name) {
  Release();
  std::string path = HostPath(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  return kOk;
}

bool Turn::Take(int ms) { return TakeAs(F_WRLCK, ms); }

bool Turn::TakeShared(int ms) { return TakeAs(F_RDLCK, ms); }

bool Turn::TakeAs(short type, int ms) {
  if (fd_ < 0) return false;
  if (LockWithin(fd_, Mark::Turn, Mark::Turn, type, ms)) return true;
  // Without locks on this disk there are no turns, as without sharing support.
  struct flock probe = MarkRange(Mark::Turn, Mark::Turn, type);
  return fcntl(fd_, F_OFD_GETLK, &probe) != 0 && LocksUnsupported(errno);
}

bool Turn::HeldByOthers() const { return fd_ >= 0 && HeldByOther(fd_, Mark::Turn); }

void Turn::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> DirectoryEntries(std::string_view dosDir) {
  std::vector<std::string> names;
  std::string path = HostPath(dosDir);
  DIR* listing = opendir(path.empty() ? "." : path.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform::dos

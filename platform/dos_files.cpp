#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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

int LockCall(int fd, Mark first, Mark last, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkBase + static_cast<off_t>(first);
  lock.l_len = static_cast<off_t>(last) - static_cast<off_t>(first) + 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int Lock(int fd, Mark mark, short type, bool wait = false) { return LockCall(fd, mark, mark, type, wait); }
void Unlock(int fd, Mark first, Mark last) { LockCall(fd, first, last, F_UNLCK, false); }

bool HeldByOther(int fd, Mark mark) {
  struct flock lock {};
  lock.l_type = F_WRLCK;  // conflicts with any lock of another open
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkBase + static_cast<off_t>(mark);
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

bool LocksUnsupported(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP; }

// The same rule as SharingAllows, asked of the marks that all other opens hold together.
bool ConflictHeld(int fd, const ModeParts& asked) {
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
  // A read-only descriptor can only share the gate; its marks are checked again after they
  // are set, so two such opens may both be refused but never both let in.
  if (int err = Lock(fd, Mark::Gate, writable ? F_WRLCK : F_RDLCK, true)) {
    return LocksUnsupported(err) ? kOk : DosErrorFromErrno(err);
  }
  ModeParts parts = PartsOf(mode);
  // A write-only descriptor cannot take shared locks; exclusive marks refuse more, never less.
  short markType = readable ? F_RDLCK : F_WRLCK;
  bool ok = true;
  auto set = [&](bool wanted, Mark mark) {
    if (ok && wanted && Lock(fd, mark, markType) != 0) ok = false;
  };
  set(parts.reads, Mark::OpenRead);
  set(parts.writes, Mark::OpenWrite);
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
// in lower case, else the first in byte order of those equal without regard to case. Empty when
// there is none. A directory that cannot be listed finds those two spellings only.
std::string FindEntry(const std::string& dir, const std::string& component) {
  std::string upper = component, lower = component;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (char& c : lower) c = LowerAscii(c);
  struct stat st;
  if (lstat((dir + upper).c_str(), &st) == 0) return upper;
  if (lstat((dir + lower).c_str(), &st) == 0) return lower;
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
    case 0:
      return kOk;
    case ENOENT:
      return !hostPath.empty() && !ParentIsDirectory(hostPath) ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case EEXIST:
      return kFileExists;
    case EXDEV:
      return kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EIO:
      return kReadFault;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY and what DOS has no word for
      return kAccessDenied;
  }
}

std::string HostPath(std::string_view dosName) {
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
      std::string found = FindEntry(out, component);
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

int TextReader::Open(std::string_view name, uint8_t mode) {
  buffer_.clear();
  pos_ = 0;
  ended_ = false;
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
  buffer_.assign(chunk, got);
  size_t eofMark = buffer_.find('\x1A');
  if (eofMark != std::string::npos) {
    buffer_.resize(eofMark);
    ended_ = true;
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

int Append(std::string_view name, std::string_view text, bool wholeLines) {
  File file;
  if (int err = file.Open(name, kAccessReadWrite | kShareCompat)) return err;
  int fd = file.Descriptor();
  if (int err = Lock(fd, Mark::Append, F_WRLCK, true); err != 0 && !LocksUnsupported(err)) {
    file.Close();
    return DosErrorFromErrno(err);
  }
  int64_t size = 0;
  char tail[128];
  size_t got = 0;
  int err = file.Size(&size);
  int64_t tailStart = std::max<int64_t>(0, size - static_cast<int64_t>(sizeof tail));
  if (err == kOk) err = file.Seek(tailStart);
  if (err == kOk) err = file.Read(tail, static_cast<size_t>(size - tailStart), &got);
  const char* end = tail + got;
  if (err == kOk) {
    const char* eofMark = std::find(tail, tail + got, '\x1A');
    if (eofMark != tail + got) err = file.Truncate(tailStart + (eofMark - tail));
    end = eofMark;
  }
  // Decided under the append lock: no other appender can end the line meanwhile.
  std::string lines;
  char last = end != tail ? end[-1] : '\n';
  if (wholeLines && err == kOk && end == tail && tailStart > 0) {
    size_t one = 0;
    err = file.Seek(tailStart - 1);
    if (err == kOk) err = file.Read(&last, 1, &one);
  }
  if (wholeLines && last != '\n' && last != '\r') {
    lines = "\r\n";
    lines += text;
    text = lines;
  }
  // The write goes to the end as it is then, whoever wrote last.
  if (err == kOk && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND) != 0) err = WriteError(errno);
  if (err == kOk) err = file.Write(text.data(), text.size());
  int closeErr = file.Close();
  return err != kOk ? err : closeErr;
}

}  // namespace

int AppendText(std::string_view name, std::string_view text) { return Append(name, text, false); }

int AppendLines(std::string_view name, std::string_view text) { return Append(name, text, true); }

int ReplaceFile(std::string_view name, std::string_view contents) {
  std::string path = HostPath(name);
  std::string temp = path + ".new" + std::to_string(getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, temp);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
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

/*
 * Implements the DOS file handle on a host descriptor, with erase, rename and existence checks by
 * name. An open turns the name into a host path, gets a descriptor and hands it to Adopt, which
 * takes the sharing marks before the File owns it. From then on fd_ and mode_ decide what the
 * calls may do, and a File without a descriptor answers kInvalidHandle.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

// The host may take fewer bytes than offered: of 10 with 4 taken, the next round offers the other
// 6. After an error, bytes already written stay in the file.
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

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1 so that its destructor does not close the descriptor that moved here.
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

// Takes over fd whatever the outcome: a refusal closes it and leaves the descriptor held before
// untouched. With plain set, the directory check is skipped.
int File::Adopt(int fd, int accessFlags, uint8_t mode, bool plain) {
  struct stat st;
  if (!plain && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return kAccessDenied;
  }
  if (int err = TakeSharing(fd, accessFlags, mode)) {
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
  // Read and write, whatever DOS asked, so that every open can take the gate; the asked
  // access is kept by Read and Write. A file we may only read or only write is opened so.
  const uint8_t access = mode & 0x07;
  int fd = -1;
  int accessFlags = O_RDWR;
  auto open = [&](const std::string& path) {
    // Set again for each path, since the try before may have narrowed it.
    accessFlags = O_RDWR;
    int err = OpenPlain(path, accessFlags, 0, &fd);
    if (err == kAccessDenied && fd < 0 && access != kAccessReadWrite) {
      accessFlags = access == kAccessRead ? O_RDONLY : O_WRONLY;
      err = OpenPlain(path, accessFlags, 0, &fd);
    }
    return err;
  };
  std::string path = KnownSpelling(name);
  int err = path.empty() ? kFileNotFound : open(path);
  // The remembered spelling may be empty or no longer open, so any failure falls back to resolving
  // the name in full.
  if (err != kOk) {
    path = HostPath(name);
    err = open(path);
  }
  if (err != kOk) return err;
  RememberSpelling(name, path);
  return Adopt(fd, accessFlags, mode, true);
}

int File::Create(std::string_view name) {
  std::string path = HostPath(name);
  int fd = -1;
  if (int err = OpenPlain(path, O_RDWR | O_CREAT, 0666, &fd)) return err;
  // Cut only once the sharing check let us in, so a refused create leaves the file whole.
  if (int err = Adopt(fd, O_RDWR, kAccessReadWrite | kShareCompat, true)) return err;
  if (ftruncate(fd_, 0) != 0) {
    int err = WriteError(errno);
    Close();
    return err;
  }
  return kOk;
}

int File::CreateNew(std::string_view name) {
  std::string path = HostPath(name);
  int fd = -1;
  if (int err = OpenPlain(path, O_RDWR | O_CREAT | O_EXCL, 0666, &fd)) return err;
  return Adopt(fd, O_RDWR, kAccessReadWrite | kShareCompat, true);
}

// A taken name may be cleared or another one beside it used, so callers must go by the name in
// made.
int File::CreateFreshAt(const std::string& path, std::string* made) {
  int fd = -1;
  if (int err = OpenFresh(path, true, &fd, made)) return err;
  return Adopt(fd, O_RDWR, kAccessReadWrite | kShareCompat);
}

int File::CreateFresh(std::string_view name, std::string* made) {
  return CreateFreshAt(HostPath(name), made);
}

int File::CreateScratch(std::string_view name, std::string* made) {
  return CreateFreshAt(ResolvePath(name, false), made);
}

// A refused mode change is not reported: kOk means just that the File was open.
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

// Reaching the end early is no error: asking for 100 bytes with 30 left gives kOk and 30 in got.
// After a read error got still counts the bytes that arrived before it.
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
  if (StatOf(fd_, &st) != 0) return ReadError(errno);
  *size = st.st_size;
  return kOk;
}

// The file position does not move, so a write after a cut needs a Seek first to avoid leaving a
// gap.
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
  // Cleared before the close, so that neither a second Close nor the destructor closes a number
  // that may by then belong to another open.
  fd_ = -1;
  // The descriptor is gone after EINTR too; only a real failure is reported.
  if (::close(fd) != 0 && errno != EINTR) return WriteError(errno);
  return kOk;
}

int Erase(std::string_view name) {
  std::string path = HostPath(name);
  struct stat st;
  // lstat sees a link itself, so a link is removed and its target stays.
  if (lstat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno, path);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (unlink(path.c_str()) != 0) return DosErrorFromErrno(errno, path);
  return kOk;
}

int Rename(std::string_view from, std::string_view to) {
  std::string fromPath = HostPath(from), toPath = HostPath(to);
  struct stat st;
  if (lstat(fromPath.c_str(), &st) != 0) return DosErrorFromErrno(errno, fromPath);
  // An existing target file is replaced. Errors are judged by the target path here, as the source
  // was just found; a missing target directory thus gives kPathNotFound.
  if (rename(fromPath.c_str(), toPath.c_str()) != 0) return DosErrorFromErrno(errno, toPath);
  return kOk;
}

// Existing means it can be opened for reading: a file whose reading another open denies counts as
// absent.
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

}  // namespace platform::dos

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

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
  // Every node on this machine reads the same cache, and one byte written in place cannot be
  // torn: on a local disk the patch goes out with the visit's other writes, and 256 nodes at
  // once do not each wait for the disk. Another machine sees it only once the server has it.
  if (err == kOk && OnNetworkDisk(fd) && fdatasync(fd) != 0) err = WriteError(errno);
  if (::close(fd) != 0 && err == kOk && errno != EINTR) err = WriteError(errno);
  return err;
}

}  // namespace platform::dos

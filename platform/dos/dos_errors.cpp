/*
 * Turns the errno of a failed host call into a DOS error code. Where DOS tells apart what the host
 * does not, a missing name is settled by looking at its parent directory, and an I/O error by the
 * direction of the transfer.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

bool ParentIsDirectory(std::string_view hostPath) {
  std::string path(hostPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // A bare name has no slash, so its parent is the current directory; "/a" has its slash at 0 and
  // gives the root.
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int ReadError(int err) { return err == EIO ? kReadFault : DosErrorFromErrno(err); }
int WriteError(int err) { return err == EIO ? kWriteFault : DosErrorFromErrno(err); }

int DosErrorFromErrno(int err, std::string_view hostPath) {
  switch (err) {
    case 0: return kOk;
    // Without a host path there is no parent to check, and the answer is kFileNotFound.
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

}  // namespace platform::dos

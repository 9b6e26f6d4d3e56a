#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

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

}  // namespace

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

}  // namespace platform::dos

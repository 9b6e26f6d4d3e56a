// What a directory shared by several machines asks of the code beside it: names looked up
// afresh when a client's cache answers ESTALE, and a look at the disk a node starts on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr long kNfsMagic = 0x6969;
constexpr long kSmb2Magic = static_cast<long>(0xFE534D42);
constexpr long kCifsMagic = static_cast<long>(0xFF534D42);
constexpr long kSmbMagic = 0x517B;
constexpr long kCephMagic = 0x00C36400;
constexpr long kAfsMagic = 0x6B414653;
// A name whose file another client removed or replaced may be answered ESTALE by a cache:
// each try looks the name up again (the kernel's own retry revalidates once).
constexpr int kStaleTries = 4;

OpenCall openCall = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
StatCall statCall = [](int fd, struct stat* st) { return ::fstat(fd, st); };

bool NetworkType(long type) {
  return type == kFuseMagic || type == kNfsMagic || type == kSmb2Magic || type == kCifsMagic ||
         type == kSmbMagic || type == kCephMagic || type == kAfsMagic;
}

bool HasOption(const std::string& options, const std::string& option) {
  return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

std::string OptionValue(const std::string& options, const std::string& key) {
  const std::string all = "," + options + ",";
  const size_t at = all.find("," + key + "=");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 2;
  return all.substr(from, all.find(',', from) - from);
}

// The filesystem type and its options (the mount's and the superblock's) of the mount whose
// device is dev, from this process's mountinfo; empty when none is listed.
void MountOf(dev_t dev, std::string* type, std::string* options) {
  std::ifstream info("/proc/self/mountinfo");
  const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, point, mountOptions, field;
    fields >> id >> parent >> majorMinor >> root >> point >> mountOptions;
    if (majorMinor != device) continue;
    while (fields >> field && field != "-") {
    }
    std::string source, superOptions;
    fields >> *type >> source >> superOptions;
    *options = mountOptions + "," + superOptions;
  }
}

}  // namespace

void SetOpenCallForTests(OpenCall call) {
  openCall = call != nullptr ? call : [](const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
  };
}

void SetStatCallForTests(StatCall call) {
  statCall = call != nullptr ? call : [](int fd, struct stat* st) { return ::fstat(fd, st); };
}

int StatOf(int fd, struct stat* st) { return statCall(fd, st); }

int OpenName(const std::string& path, int flags, mode_t mode) {
  int fd = -1;
  for (int tries = 0; tries < kStaleTries; ++tries) {
    fd = openCall(path.c_str(), flags, mode);
    if (fd >= 0 || errno != ESTALE) return fd;
  }
  // Still stale: the file that was there is gone, and what the name holds now is unknown.
  errno = ENOENT;
  return -1;
}

bool OnNetworkDisk(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && NetworkType(static_cast<long>(fs.f_type));
}

DiskCheck CheckSharedDisk(std::string_view name) {
  DiskCheck check;
  const std::string path = HostPath(name);
  const int fd = OpenName(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return check;
  struct stat st {};
  check.network = OnNetworkDisk(fd) && fstat(fd, &st) == 0;
  if (check.network) {
    std::string options;
    MountOf(st.st_dev, &check.type, &options);
    // What can be seen from here of what the guide asks for each kind of share.
    if (check.type.rfind("nfs", 0) == 0) {
      if (!HasOption(options, "noac") && OptionValue(options, "actimeo") != "0" &&
          OptionValue(options, "acregmax") != "0")
        check.missing.push_back("attribute caching off (noac or actimeo=0)");
      if (OptionValue(options, "lookupcache") != "none") check.missing.push_back("lookupcache=none");
      if (const std::string local = OptionValue(options, "local_lock"); !local.empty() && local != "none")
        check.missing.push_back("locks on the server (local_lock=none, not local_lock=" + local + ")");
      if (HasOption(options, "nolock")) check.missing.push_back("locks on the server (not nolock)");
    } else if (check.type == "cifs" || check.type == "smb3") {
      if (HasOption(options, "nobrl")) check.missing.push_back("byte-range locks on the server (not nobrl)");
      if (OptionValue(options, "cache") != "none") check.missing.push_back("cache=none");
    }
  }
  struct flock probe = MarkRange(Mark::Gate, Mark::Gate, F_RDLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0 && check.network)
    check.missing.push_back("open-file-description locks (fcntl F_OFD_SETLK)");
  ::close(fd);
  return check;
}

}  // namespace platform::dos

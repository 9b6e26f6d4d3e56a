#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"

namespace platform::dos {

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

int Lock(int fd, Mark mark, short type, bool wait) { return LockCall(fd, mark, mark, type, wait); }
void Unlock(int fd, Mark first, Mark last) { LockCall(fd, first, last, F_UNLCK, false); }

bool HeldByOther(int fd, Mark first, Mark last) {
  struct flock lock = MarkRange(first, last, F_WRLCK);  // conflicts with any lock of another open
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}
bool HeldByOther(int fd, Mark mark) { return HeldByOther(fd, mark, mark); }

bool LocksUnsupported(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP; }

namespace {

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

}  // namespace

int TakeSharing(int fd, int accessFlags, uint8_t mode) {
  bool readable = accessFlags != O_WRONLY, writable = accessFlags != O_RDONLY;
  ModeParts parts = PartsOf(mode);
  // Every refusal involves an open that denies something: such an open has the gate alone,
  // while opens that deny nothing, which never refuse each other, share it. A read-only
  // descriptor can only share the gate; its marks are checked again after they are set, so two
  // such opens may both be refused but never both let in.
  const bool denies = parts.deniesRead || parts.deniesWrite;
  // Our nodes hold the gate for the moment of an open only; a lock of another program over it
  // is a conflict, answered at once.
  constexpr int kLongestGateWaitMs = 5000;
  // A write-only descriptor cannot share the gate: it has it alone, as a denying open has.
  const short gateType = (writable && denies) || !readable ? F_WRLCK : F_RDLCK;
  if (int err = MarkWithin(fd, Mark::Gate, gateType, kLongestGateWaitMs)) {
    return LocksUnsupported(err) ? kOk : err == EAGAIN ? kAccessDenied : DosErrorFromErrno(err);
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

bool SharingAllows(uint8_t heldMode, uint8_t askedMode) {
  if (!ValidMode(heldMode) || !ValidMode(askedMode)) return false;
  ModeParts held = PartsOf(heldMode), asked = PartsOf(askedMode);
  bool heldDenies = held.deniesRead || held.deniesWrite;
  bool askedDenies = asked.deniesRead || asked.deniesWrite;
  if (held.compat || asked.compat) return !heldDenies && !askedDenies;
  return !(held.deniesRead && asked.reads) && !(held.deniesWrite && asked.writes) &&
         !(asked.deniesRead && held.reads) && !(asked.deniesWrite && held.writes);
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

}  // namespace platform::dos

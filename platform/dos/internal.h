#pragma once
// What the pieces of platform/dos share and nobody else sees: the sharing marks and the calls on
// them (sharing.cpp), lock waits (lock_wait.cpp), DOS errors of reads and writes
// (dos_errors.cpp), whole writes (dos_file.cpp), names resolved and spellings (dos_names.cpp),
// safe creates (safe_create.cpp), network disks (network_disk.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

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

// sharing.cpp
bool ValidMode(uint8_t mode);
ModeParts PartsOf(uint8_t mode);
struct flock MarkRange(Mark first, Mark last, short type);
int LockCall(int fd, Mark first, Mark last, short type, bool wait);
int Lock(int fd, Mark mark, short type, bool wait = false);
void Unlock(int fd, Mark first, Mark last);
bool HeldByOther(int fd, Mark first, Mark last);
bool HeldByOther(int fd, Mark mark);
bool LocksUnsupported(int err);
int TakeSharing(int fd, int accessFlags, uint8_t mode);

// lock_wait.cpp
bool LockWithin(int fd, Mark first, Mark last, short type, int ms);
// A mark that only this system's nodes hold, each for a moment: waited for at most ms, and not
// at all when a lock of another program covers it (an ordinary lock on the whole file, which
// nothing says will ever end). 0, EAGAIN when not taken, or the error of the call.
int MarkWithin(int fd, Mark mark, short type, int ms);
int AppendLock(int fd, short type);  // the append mark, within the bound of one append
void AwaitMarkFree(int fd, Mark mark, int ms);

// dos_errors.cpp
int ReadError(int err);
int WriteError(int err);

// dos_file.cpp
int WriteAll(int fd, const char* bytes, size_t count);

// dos_names.cpp
bool OtherSpellingBeside(const std::string& path);
std::string ResolvePath(std::string_view dosName, bool listLast, bool* lastFound = nullptr);
// A name of the current directory opened before is tried at the spelling it was found at
// (verified to be the one HostPath would find, with at most one look) and resolved afresh when
// that fails: a file renamed, removed or stale since. Empty when no spelling is known.
std::string KnownSpelling(std::string_view dosName);
void RememberSpelling(std::string_view dosName, const std::string& path);

// network_disk.cpp
// open(2) of a name, looked up again while a client's cache answers ESTALE; a name still
// stale after that counts as absent (ENOENT).
int OpenName(const std::string& path, int flags, mode_t mode = 0);
// fstat(2) of an open file, as its client reports it.
int StatOf(int fd, struct stat* st);
// Whether fd is on a filesystem that other machines may share (FUSE, NFS, SMB, ...).
bool OnNetworkDisk(int fd);

// plain_files.cpp
// Opens a plain file of the board at path: a link only where the rule for shared directories
// follows it, a hard link only to a file of this process's user, never a pipe, a device or a
// directory, and never blocking on the open. kOk with *fd, or the error (kNotPlainFile for what
// is refused).
int OpenPlain(const std::string& path, int flags, mode_t mode, int* fd);

// safe_create.cpp
int OpenFresh(const std::string& path, bool clearTaken, int* fd, std::string* made);
void CopyModeOf(const std::string& path, int fd);

}  // namespace platform::dos

#pragma once
// DOS files on a Linux disk: open modes with DOS access and sharing (enforced between
// processes with open-file-description locks), DOS error numbers, names found without regard
// to case, DOS-style paths (backslashes; a drive letter X: maps to the directory named by
// GORVIK_DRIVE_X in the environment), text lines ending in CR LF.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// DOS error numbers.
constexpr int kOk = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kInvalidAccess = 12;
constexpr int kNotSameDevice = 17;
constexpr int kSeekError = 25;
constexpr int kWriteFault = 29;
constexpr int kReadFault = 30;
constexpr int kFileExists = 80;
constexpr int kDiskFull = 101;  // the runtime's "disk write error"
// Not DOS's own: a name this system will not use, since others can write the board's directory:
// another user's link, a hard link to another user's file, a pipe, a device, a file far larger
// than its kind can be.
constexpr int kNotPlainFile = 0x100;

// Open mode byte: access in bits 0-2, sharing in bits 4-6 (as DOS 3 takes it).
constexpr uint8_t kAccessRead = 0x00;
constexpr uint8_t kAccessWrite = 0x01;
constexpr uint8_t kAccessReadWrite = 0x02;
constexpr uint8_t kShareCompat = 0x00;
constexpr uint8_t kShareDenyAll = 0x10;
constexpr uint8_t kShareDenyWrite = 0x20;
constexpr uint8_t kShareDenyRead = 0x30;
constexpr uint8_t kShareDenyNone = 0x40;

// The sharing rule: may a file held open with heldMode by another program be opened with
// askedMode? Pure, so that the whole table can be tested.
// Deny-none, deny-read, deny-write and deny-all follow DOS 3: the new open is refused when
// either side denies an access the other one uses. Compatibility mode has no deny of its
// own, so it goes with compatibility and deny-none opens whatever their access, and never
// with an open that denies anything (in either order). Invalid modes allow nothing.
bool SharingAllows(uint8_t heldMode, uint8_t askedMode);

// The DOS error for a failed Linux call. ENOENT is "file not found", or "path not found"
// when hostPath is given and the directory it names a file in does not exist.
int DosErrorFromErrno(int err, std::string_view hostPath = {});

// The Linux path of a DOS-style name: backslashes become slashes, a drive letter is mapped,
// and each component is matched without regard to case (ASCII letters) against what is on
// disk, the same way however the name is spelled: of entries that differ only in case, the one
// in capitals, else the one in lower case, else the first in byte order. A component not found
// keeps the spelling given (so a new
// file is created as named); a relative name stays relative to the current directory; a
// trailing separator is kept. A drive letter whose GORVIK_DRIVE_X is unset gives a path
// under /dev/null, which can never exist, so every use of it fails with "path not found".
std::string HostPath(std::string_view dosName);

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Every call answers 0 or a DOS error. A sharing conflict with any other open of the file
  // (in this process or another) is kAccessDenied; on a file system without locks the modes
  // are not enforced, as under DOS without sharing support.
  int Open(std::string_view name, uint8_t mode);  // an existing file
  int Create(std::string_view name);              // create or truncate, read/write, compatibility mode
  int CreateNew(std::string_view name);           // only if absent, else kFileExists
  // A file of this system's own, made new in a directory others may write: created
  // exclusively without following links, so nothing already at the name is ever opened or
  // written through. What is there (a leftover of a crash, or something planted) is taken
  // away first, the name only and never what it leads to; when it cannot be (a directory,
  // another's file in a directory where only owners may remove), the file is made under an
  // unpredictable name beside it. *made is the name it got, to rename it from.
  int CreateFresh(std::string_view name, std::string* made);
  // CreateFresh for a name only this system ever gives a file (a node's scratch file): what is
  // there is looked for in capitals and in lower case, without listing the directory for
  // other spellings.
  int CreateScratch(std::string_view name, std::string* made);
  // Gives this file the mode of the plain file at name (a link there is not followed), so
  // that a file renamed over it keeps its mode; nothing when no plain file is there.
  int TakeModeOf(std::string_view name);
  int Seek(int64_t position);
  int Read(void* buffer, size_t count, size_t* got);
  int Write(const void* buffer, size_t count);
  int Size(int64_t* size);
  int Truncate(int64_t size);
  int Sync();
  int Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

 private:
  // Takes a descriptor just opened with the access accessFlags (O_RDWR, O_RDONLY, O_WRONLY),
  // sharing checked; plain: OpenPlain found it a plain file.
  int Adopt(int fd, int accessFlags, uint8_t mode, bool plain = false);
  int CreateFreshAt(const std::string& path, std::string* made);  // path: resolved on the host
  int fd_ = -1;
  uint8_t mode_ = 0;
};

// Unlike DOS, erasing or renaming a file that another program holds open is allowed: the
// holder keeps reading what it opened.
int Erase(std::string_view name);
int Rename(std::string_view from, std::string_view to);  // replaces an existing target

// A file counts as there when it can be opened for reading now: a directory, a missing path
// or a file another program holds denying all is not. A failing close throws.
bool FileExists(std::string_view name);
// Whether something is at name that Open refuses whatever the mode: a directory, or what
// kNotPlainFile answers.
bool NameInTheWay(std::string_view name);
// Erases name if FileExists finds it; another node may have erased it in between, and that
// is no failure here.
void DeleteIfExists(std::string_view name);

// Text files as the runtime reads them: lines end at CR LF, LF or CR; a Ctrl-Z ends the file;
// a line longer than 255 characters is cut to 255 and the rest of it skipped.
class TextReader {
 public:
  // A file larger than mostBytes (when given) is refused as kNotPlainFile.
  int Open(std::string_view name, uint8_t mode = kAccessRead | kShareDenyNone, int64_t mostBytes = -1);
  bool Eof();                            // a read error counts as the end; the next read answers it
  int ReadLine(std::string* line);       // at the end: an empty line
  int ReadChar(uint8_t* ch, bool* eof);  // one character, CR and LF included
  // How many bytes of the file the reads took when they reached its end; -1 when a Ctrl-Z
  // ended the text first.
  int64_t BytesToTheEnd() const { return markSeen_ ? -1 : taken_; }
  int Close();

 private:
  bool Peek(uint8_t* ch);  // the next character, without taking it
  int Fill();
  File file_;
  std::string buffer_;
  size_t pos_ = 0;
  bool ended_ = false;
  bool markSeen_ = false;
  int64_t taken_ = 0;
  int error_ = kOk;
};

// Appends text at the end of an existing file, or at the first Ctrl-Z among its last 128 bytes,
// where the file is cut; all of text goes in one write so that lines of other nodes never
// interleave, and appenders of this system take turns so that no cut loses another's text.
int AppendText(std::string_view name, std::string_view text);
// AppendText for whole lines: when the file's last line lacks its line end (CR or LF, before any
// Ctrl-Z), a CR LF goes in front of text, so that text's first line never joins that line.
int AppendLines(std::string_view name, std::string_view text);

// Waits for other nodes block on the lock itself, for at most the time given, and end early
// when a signal comes; a wait on a network disk wakes no later than that time.

// Blocks for at most ms while another open of name would refuse an open with mode (a sharing
// conflict); at once when none would.
void AwaitSharing(std::string_view name, uint8_t mode, int ms);

// Lock files of the host's protocol (an empty file whose presence is the lock, made only where
// there is none) as nodes of this system make, hold and remove them. The node that made one
// keeps it marked as held by a live process for as long as it holds it, so a lock file that
// nobody holds was left by a node that ended without removing it, or made by a program that
// knows nothing of the mark.
enum class LockFileState {
  Absent = 0,
  Live = 1,      // held by a live node
  Unheld = 2,    // a lock file nobody holds
  InTheWay = 3,  // no lock file that can be opened: a directory, a link, a file we may not read
};

class LockFile {
 public:
  LockFile() = default;
  ~LockFile();  // lets go without erasing: the file stays, as a killed node leaves it
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Makes name where there is nothing of that name (never through a link) and marks it held:
  // kOk; kFileExists when the name is taken, by a lock file or anything else; or the error of
  // the create.
  int Create(std::string_view name);
  // Erases the file if the name still names the file Create made (not whatever has the name
  // since), and lets go of it.
  void Remove();
  bool Held() const { return fd_ >= 0; }
  // Whether the last Create found a lock of another spelling of the name beside ours.
  bool GaveWay() const { return gaveWay_; }

 private:
  int Keep(int fd, const std::string& path, bool spare = false);
  void Close();
  int fd_ = -1;
  std::string path_;
  bool gaveWay_ = false;
  bool spare_ = false;  // fd_ is the node's spare, lent while this holds it
};

// Gives the node its own spare file, made in the directory of its lock files (named for the
// node and the machine) and linked in as each lock file it makes instead of a new file each
// time; node 0: none, every lock file is new. Called before the first lock file is made.
void SetLockFileSpare(int node);
// The spare's name for a node on this machine.
std::string LockFileSpareName(int node);
// Erases the spare unless a lock file still leads to it (one left held, as a killed node
// leaves it), so that a visit leaves the directory as it found it.
void DropLockFileSpare();

// One look at the lock file of a name, kept open for a wait on what was seen. A spelling of
// the name other than as given, in capitals or in lower case is listed for only when
// otherSpellings (a lock of another spelling is what made ours give way).
class LockFileLook {
 public:
  explicit LockFileLook(std::string_view name, bool otherSpellings = true);
  ~LockFileLook();
  LockFileLook(const LockFileLook&) = delete;
  LockFileLook& operator=(const LockFileLook&) = delete;

  LockFileState State() const { return state_; }
  // Blocks for at most ms while the live node seen holds the lock file; at once otherwise.
  void AwaitRelease(int ms);

 private:
  int fd_ = -1;
  LockFileState state_ = LockFileState::Absent;
};

LockFileState ProbeLockFile(std::string_view name);

// Every lock wait looks up between slices of at most kLockWaitSliceMs and ends, not taken,
// once stop says so (an end asked for, the caller gone: what the program above knows).
constexpr int kLockWaitSliceMs = 100;
void SetLockWaitGuard(bool (*stop)());
// Erases the lock file name if no live node holds it, and only the file found so.
void BreakLockFile(std::string_view name);

// A node's turn at a shared file, kept as an open-file-description lock on a file of its own
// (made empty where there is none, never through a link). The turn ends with Release, the
// object or the process, so a node that dies never keeps it.
class Turn {
 public:
  Turn() = default;
  ~Turn() { Release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // kOk, or the DOS error of a name that holds no such file (a directory, a link, a file we
  // may not read or write). One file may hold several turns, each at a place of its own.
  int Open(std::string_view name, int place = 0);
  bool Take(int ms);  // waits at most ms for the turn; true once it is ours
  // Waits at most ms for a turn shared with others who share it, while none has it alone.
  bool TakeShared(int ms);
  // Whether another open of the name has any of the turn now.
  bool HeldByOthers() const;
  void Release();

 private:
  bool TakeAs(short type, int ms);
  int fd_ = -1;
  int place_ = 0;
};

// Writes a whole file beside the target and renames it over the target, so no moment exists
// with a short or missing file. The copy is made as CreateFresh makes files, but what is at
// its name is never taken away (a process of the same number on another machine may be
// writing it); the target keeps its mode, and a link at the target is replaced, never followed.
int ReplaceFile(std::string_view name, std::string_view contents);

// Writes bytes over part of a file in place, for a change of a few bytes that cannot be torn;
// on a network disk they are on the server before it answers. Only a plain file of the
// expected size with no other name is written; for anything else (kAccessDenied,
// kFileNotFound, or the error met) the caller replaces the file whole.
int PatchFile(std::string_view name, int64_t expectedSize, int64_t offset, std::string_view bytes);

// The names in a directory (a DOS-style name, found as HostPath finds it), sorted; none when
// it cannot be listed.
std::vector<std::string> DirectoryEntries(std::string_view dosDir);

// What a node can see at start-up of the disk a shared file is on: whether other machines may
// share it, the filesystem type, and what it lacks of what nodes on several machines need (as
// far as this machine can tell: locks that work, the share's caching options).
struct DiskCheck {
  bool network = false;
  std::string type;                  // as /proc/self/mountinfo names it ("fuse.glusterfs", "nfs4")
  std::vector<std::string> missing;  // each in a few words, empty when nothing is seen missing
};
DiskCheck CheckSharedDisk(std::string_view name);

// For tests: the open(2) behind every open of a name, so that a network disk's errors can be
// made to happen; nullptr puts the real one back.
using OpenCall = int (*)(const char* path, int flags, mode_t mode);
void SetOpenCallForTests(OpenCall call);
// For tests: the fstat(2) behind a file's size, so that a client's stale size can be made to
// happen; nullptr puts the real one back.
using StatCall = int (*)(int fd, struct stat* st);
void SetStatCallForTests(StatCall call);

}  // namespace platform::dos

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "door/console.h"
#include "door/door_state.h"
#include "door/dos_time.h"
#include "door/in_the_way.h"
#include "door/numbers.h"
#include "module/module.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace module {

namespace dos = platform::dos;

namespace {

constexpr int kRetrySeconds = 10;
constexpr int kRetryPauseMs = 500;
constexpr int kLockPauseHundredths = 10;
constexpr int kLockPauseMs = 100;
constexpr int kStaleLockCount = 15;  // the counter starts at 1: fourteen pauses

// The lock files this node made and holds, by lock file name.
std::map<std::string, dos::LockFile> heldLocks;

std::string HostFile(const char* name) { return door::DoorState.HostDir + name; }

[[noreturn]] void Fail(const std::string& what, int err) {
  throw std::runtime_error(what + ": DOS error " + std::to_string(err));
}

void CloseOrFail(dos::File& file, const std::string& name) {
  if (int err = file.Close(); err != dos::kOk) Fail("closing " + name, err);
}

// Another node saving the player file holds it with deny all for a moment: a sharing
// conflict is waited out, anything else is answered at once. A retry waits on the other
// node's hold itself, so it comes as soon as that node lets go.
int OpenWithRetries(dos::File& file, const std::string& name, uint8_t mode) {
  double start = SecondsOfDay();
  int err = file.Open(name, mode);
  // What no node may use is no sharing conflict: waiting would not change it.
  if (err == dos::kNotPlainFile || (err == dos::kAccessDenied && dos::NameInTheWay(name)))
    door::EndForNameInTheWay("PLAYER.DAT");
  while (err == dos::kAccessDenied && !TimedOut(start, kRetrySeconds)) {
    platform::BeforeWait();
    platform::ThePc().clock->Await(kRetryPauseMs, [&](int ms) { dos::AwaitSharing(name, mode, ms); });
    door::GuardLockWait();
    err = file.Open(name, mode);
  }
  return err;
}

// Something under a lock file's name that no node can take or break: waiting would never end.
[[noreturn]] void LockInTheWay(const std::string& lock) {
  platform::LogEvent("visit ended: a lock file's name is taken by something else", lock);
  WriteCodedLine("  `4ERROR: `%" + lock + " is in the way: not a lock file that can be used.");
  WriteCodedLine("  `2Please ask your sysop to remove it.  This visit cannot go on, sorry.");
  platform::EndProgram(0);
}

[[noreturn]] void RecordFailure(dos::File& file, const std::string& name) {
  platform::LogEvent("the player's record cannot be read or written", name);
  WriteCodedLine("An error occurred reading PLAYER.DAT!");
  WriteCodedLine("Halting!!!");
  CloseOrFail(file, name);
  platform::EndProgram(0);
}

// The first item of a text file as a signed 32-bit number: blanks and line ends before it are
// skipped, and it ends at a blank, a line end or the end of the file.
int32_t ReadFirstNumber(dos::TextReader& reader, const std::string& name) {
  uint8_t ch = 0;
  bool eof = false;
  auto next = [&] {
    if (int err = reader.ReadChar(&ch, &eof); err != dos::kOk) Fail("reading " + name, err);
  };
  auto separator = [&] { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  do next();
  while (!eof && separator());
  std::string item;
  while (!eof && !separator()) {
    item += static_cast<char>(ch);
    next();
  }
  int64_t value = 0;
  const door::DecimalResult result = door::ParseDecimal(item, &value);
  if (result == door::DecimalResult::NoNumber) {
    throw std::runtime_error(name + " holds no number at its start");
  }
  if (result == door::DecimalResult::OutOfRange) throw std::runtime_error(name + ": number out of range");
  return static_cast<int32_t>(value);
}

}  // namespace

void LoadPlayer(int16_t n) {
  if (n < 0) return;
  const std::string name = HostFile("PLAYER.DAT");
  dos::File file;
  if (int err = OpenWithRetries(file, name, dos::kAccessRead | dos::kShareDenyNone); err != dos::kOk) {
    platform::LogEvent("cannot open the player file", name, err);
    WriteCodedLine("");
    WriteCodedLine("  `b** `%ERROR!  Can't open player.dat file, man. `b**");
    platform::EndProgram(0);
  }
  if (int err = file.Seek(int64_t{n} * PlayerRecord::kSize); err != dos::kOk) Fail("seeking in " + name, err);
  // Read into a spare record so that a failed read leaves Player as it was.
  PlayerRecord read;
  size_t got = 0;
  double start = SecondsOfDay();
  int err = file.Read(read.bytes.data(), read.bytes.size(), &got);
  while (err == dos::kAccessDenied && !TimedOut(start, kRetrySeconds)) {
    platform::ThePc().clock->Sleep(kRetryPauseMs);
    err = file.Read(read.bytes.data(), read.bytes.size(), &got);
  }
  // A record cut short by the end of the file is no record.
  if (err != dos::kOk || got != read.bytes.size()) RecordFailure(file, name);
  Player = read;
  CloseOrFail(file, name);
}

void SavePlayer(int16_t n) {
  const std::string name = HostFile("PLAYER.DAT");
  dos::File file;
  if (int err = OpenWithRetries(file, name, dos::kAccessWrite | dos::kShareDenyAll); err != dos::kOk) {
    platform::LogEvent("cannot open the player file to write the record back", name, err);
    WriteCodedLine("PLAYER.DAT not found!");
    WriteCodedLine("Halting!");
    platform::EndProgram(0);
  }
  // A record beyond the end of the file would leave a gap of zero bytes in VORN's file.
  int64_t size = 0;
  if (int err = file.Size(&size); err != dos::kOk) Fail("sizing " + name, err);
  int64_t position = int64_t{n} * PlayerRecord::kSize;
  if (n < 0 || position > size) RecordFailure(file, name);
  if (int err = file.Seek(position); err != dos::kOk) Fail("seeking in " + name, err);
  double start = SecondsOfDay();
  int err = file.Write(Player.bytes.data(), Player.bytes.size());
  while (err == dos::kAccessDenied && !TimedOut(start, kRetrySeconds)) {
    platform::ThePc().clock->Sleep(kRetryPauseMs);
    err = file.Write(Player.bytes.data(), Player.bytes.size());
  }
  if (err != dos::kOk) RecordFailure(file, name);
  CloseOrFail(file, name);
}

bool ReadGameDay(int32_t* day) {
  const std::string dataFile = HostFile("TIME.DAT");
  TakeLock(dataFile);
  const std::string name = HostFile("time.dat");
  // The game day is a number on the first line: a file far larger is nothing VORN wrote.
  constexpr int64_t kMostTimeFileBytes = 64 * 1024;
  auto inTheWay = [&] {
    ReleaseLock(dataFile);
    door::EndForNameInTheWay("TIME.DAT");
  };
  if (!dos::FileExists(name)) {
    if (dos::NameInTheWay(name)) inTheWay();
    ReleaseLock(dataFile);
    return false;
  }
  dos::TextReader reader;
  const int opened = reader.Open(name, dos::kAccessRead | dos::kShareDenyNone, kMostTimeFileBytes);
  if (opened == dos::kNotPlainFile) inTheWay();
  if (opened != dos::kOk) Fail("opening " + name, opened);
  *day = ReadFirstNumber(reader, name);
  if (int err = reader.Close(); err != dos::kOk) Fail("closing " + name, err);
  ReleaseLock(dataFile);
  return true;
}

std::string LockFileName(const std::string& dataFile) {
  std::string lock = dataFile;
  if (!lock.empty()) lock.back() = 'X';
  return lock;
}

namespace {

// Nodes that find a lock file held by a live node queue for it at gorvik.lck, each lock file
// with a place of its own there: only the first in the queue waits for the lock file itself,
// so a lock let go wakes one node instead of every node waiting. The queue only orders the
// waiting: a node that cannot have the place (no such file can be made, or the place stays
// taken for kLongestQueueWaitSeconds) waits for the lock file beside the others.
constexpr const char* kLockQueue = "gorvik.lck";
constexpr int kLongestQueueWaitSeconds = 5;

// The place of a lock file's queue (-1: it has none), by its name without the directory.
int QueuePlace(std::string_view name) {
  const std::string_view places[] = {"TIME.DAX", "GORVIK.DAX"};
  for (int place = 0; place < 2; ++place) {
    const std::string_view want = places[place];
    auto same = [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; };
    if (name.size() == want.size() && std::equal(name.begin(), name.end(), want.begin(), same)) return place;
  }
  return -1;
}

// True once this node is first in the queue for lock.
bool FirstInQueue(dos::Turn& queue, const std::string& lock) {
  const size_t slash = lock.find_last_of("\\/:");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const int place = QueuePlace(std::string_view(lock).substr(nameAt));
  if (place < 0 || queue.Open(lock.substr(0, nameAt) + kLockQueue, place) != dos::kOk) return false;
  if (WaitForTurn([&](int ms) { return queue.Take(ms); }, kLongestQueueWaitSeconds)) return true;
  queue.Release();
  return false;
}

}  // namespace

// The lock file is created only when absent, so of two nodes only one can take it. A lock file
// a live node holds is waited for however long it takes; one that nobody holds and that stays
// for fourteen pauses is taken as left behind by a node that ended without releasing it.
void TakeLock(const std::string& dataFile) {
  const std::string lock = LockFileName(dataFile);
  int counter = 1;
  dos::Turn queue;  // our place in the queue, given up when this returns
  bool queued = false;
  for (;;) {
    dos::LockFile made;
    int err = made.Create(lock);
    if (err == dos::kOk) {
      heldLocks[lock] = std::move(made);
      return;
    }
    // Any other failure: what follows runs without the lock.
    if (err != dos::kFileExists) return;
    dos::LockFileLook look(lock, made.GaveWay());
    switch (look.State()) {
      case dos::LockFileState::Absent: continue;  // let go in the meantime
      case dos::LockFileState::InTheWay: LockInTheWay(lock);
      case dos::LockFileState::Live:
        if (!queued) {
          queued = true;
          if (FirstInQueue(queue, lock)) continue;  // the lock may be free by now
        }
        platform::BeforeWait();
        platform::ThePc().clock->Await(kLockPauseMs, [&](int ms) { look.AwaitRelease(ms); });
        door::GuardLockWait();
        break;
      case dos::LockFileState::Unheld:
        door::DelayHundredths(kLockPauseHundredths);
        if (++counter == kStaleLockCount) dos::BreakLockFile(lock);
        break;
    }
  }
}

// Only the file this node made goes: whatever else has the name now is not ours to remove.
void ReleaseLock(const std::string& dataFile) {
  auto held = heldLocks.find(LockFileName(dataFile));
  if (held == heldLocks.end()) return;
  held->second.Remove();
  heldLocks.erase(held);
}

void LetGoOfLocks() { heldLocks.clear(); }

void CheckSharedDirectory() {
  const dos::DiskCheck disk = dos::CheckSharedDisk(HostFile("PLAYER.DAT"));
  if (disk.missing.empty()) return;
  std::string lacks;
  for (const std::string& what : disk.missing) lacks += (lacks.empty() ? "" : "; ") + what;
  const std::string type = disk.type.empty() ? "a network disk" : disk.type;
  platform::LogEvent("VORN's directory is on " + type + " without what nodes on several machines need (" +
                     lacks + "): see GORVIK.DOC");
  door::LocalConsoleWrite("GORVIK: VORN's directory is on " + type +
                          ", which lacks what nodes on\r\n"
                          "several machines need: " +
                          lacks + ".\r\nSee GORVIK.DOC.\r\n");
}

bool WaitForTurn(const std::function<bool(int ms)>& take, int longestSeconds) {
  const double start = SecondsOfDay();
  for (;;) {
    bool taken = take(0);
    if (!taken && !TimedOut(start, longestSeconds)) {
      platform::BeforeWait();
      platform::ThePc().clock->Await(kLockPauseMs, [&](int ms) { taken = take(ms); });
    }
    if (taken) return true;
    if (TimedOut(start, longestSeconds)) return false;
    door::GuardLockWait();
  }
}

double SecondsOfDay() {
  platform::DosTime t = platform::ThePc().clock->Now();
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredth / 100.0;
}

bool TimedOut(double start, int limitSeconds) {
  double now = SecondsOfDay();
  if (now < start) start -= 86400.0;  // midnight has passed
  return static_cast<int64_t>(SecondsOfDay() - start) >= limitSeconds;
}

}  // namespace module

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "door/door_state.h"
#include "door/in_the_way.h"
#include "module/module.h"
#include "platform/dos/dos_files.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace module {

namespace dos = platform::dos;

namespace {

constexpr int kTables = 4;
constexpr size_t kGameDayEnd = 1057 + 4;  // the game day's four bytes end here

std::string LedgerName() { return door::DoorState.HostDir + "GORVIK.DAT"; }

[[noreturn]] void Fail(const std::string& what, int err) {
  throw std::runtime_error(what + ": DOS error " + std::to_string(err));
}

// A ledger as the first visit after installation finds it: every table 1, the bytes the
// module never sets 0.
VisitLedger NewLedger() {
  VisitLedger fresh;
  for (int i = 0; i < kTables * VisitLedger::kPlayers; ++i) fresh.bytes[static_cast<size_t>(i)] = 1;
  fresh.SetGameDay(GameDay);
  return fresh;
}

// Held for as long as the object lives, and let go however the operation ends: a failure in
// the middle leaves no lock behind for the next node to wait out.
class LedgerLock {
 public:
  explicit LedgerLock(std::string name) : name_(std::move(name)) { TakeLock(name_); }
  ~LedgerLock() {
    try {
      ReleaseLock(name_);
    } catch (const std::exception&) {
      // A lock that cannot be deleted is broken by the next node, as the protocol says.
    }
  }
  LedgerLock(const LedgerLock&) = delete;
  LedgerLock& operator=(const LedgerLock&) = delete;

 private:
  std::string name_;
};

// Reads GORVIK.DAT into Ledger without touching the lock; false when there is no ledger yet.
// A ledger cut short (by whatever wrote it crashing, or a full disk) keeps what it holds and
// has the rest as a new one: refusing it would end every later visit until a sysop came.
// Cut before the end of its game day, nothing says which day its flags belong to: it is a new
// day's ledger, or players who visited on an earlier day would be turned away all day.
bool ReadLedgerFile(bool* whole = nullptr) {
  const std::string name = LedgerName();
  if (!dos::FileExists(name)) {
    if (dos::NameInTheWay(name)) door::EndForNameInTheWay("GORVIK.DAT");
    return false;
  }
  dos::File file;
  if (int err = file.Open(name, dos::kAccessReadWrite | dos::kShareCompat); err != dos::kOk) {
    if (err == dos::kNotPlainFile) door::EndForNameInTheWay("GORVIK.DAT");
    Fail("opening " + name, err);
  }
  VisitLedger read;
  size_t got = 0;
  if (int err = file.Read(read.bytes.data(), read.bytes.size(), &got); err != dos::kOk) {
    Fail("reading " + name, err);
  }
  if (int err = file.Close(); err != dos::kOk) Fail("closing " + name, err);
  Ledger = NewLedger();
  std::copy_n(read.bytes.begin(), got, Ledger.bytes.begin());
  if (got < kGameDayEnd) StartNewDay(GameDay);
  if (whole != nullptr) *whole = got == Ledger.bytes.size();
  return true;
}

// The ledger is written whole beside GORVIK.DAT and renamed over it, so a crash or a full
// disk leaves the old ledger rather than a short one that would end every later visit.
void WriteLedgerFile() {
  const std::string name = LedgerName();
  std::string_view bytes(reinterpret_cast<const char*>(Ledger.bytes.data()), Ledger.bytes.size());
  const int err = dos::ReplaceFile(name, bytes);
  if (err == dos::kDiskFull) {
    // The ledger on disk is as it was; without the new one the visit cannot be counted.
    platform::LogEvent("visit ended: the ledger cannot be written, the disk is full", "GORVIK.DAT", err);
    WriteCodedLine("  `4ERROR: `%GORVIK.DAT cannot be written: the disk is full.");
    WriteCodedLine("  `2Please ask your sysop to make room.  This visit cannot go on, sorry.");
    platform::EndProgram(0);
  }
  if (err != dos::kOk) Fail("writing " + name, err);
}

void BuildNewLedger() { Ledger = NewLedger(); }

}  // namespace

void LoadLedger() {
  bool present = false;
  {
    LedgerLock lock(LedgerName());
    present = ReadLedgerFile();
  }
  if (present) return;
  BuildNewLedger();
  SaveLedger();
}

void SaveLedger() {
  LedgerLock lock(LedgerName());
  WriteLedgerFile();
}

void StartNewDay(int32_t day) {
  for (int p = 0; p < VisitLedger::kPlayers; ++p) Ledger.VisitFlag(p) = 1;
  Ledger.SetGameDay(day);
}

// The lock is held from the read to the write: two nodes starting on a new game day would
// otherwise each reset the flags and one would undo the other's visit.
void ApplyVisitRule() {
  const int player = door::DoorState.PlayerNumber;
  if (player < 0 || player >= VisitLedger::kPlayers) {
    throw std::runtime_error("player number " + std::to_string(player) + " has no place in the ledger");
  }
  LedgerLock lock(LedgerName());
  bool whole = false;
  if (!ReadLedgerFile(&whole)) BuildNewLedger();
  const bool sameDay = Ledger.GameDay() == GameDay;
  if (!sameDay) StartNewDay(GameDay);
  AlreadyPlayed = Ledger.VisitFlag(player) == 0;
  Ledger.VisitFlag(player) = 0;
  // On the ledger's own day only the caller's flag changes: one byte, written in place, which
  // no crash can tear. Anything more is written whole.
  if (whole && sameDay &&
      dos::PatchFile(LedgerName(), VisitLedger::kSize, player, std::string_view("\0", 1)) == dos::kOk)
    return;
  WriteLedgerFile();
}

}  // namespace module

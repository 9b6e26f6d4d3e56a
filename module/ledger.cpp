#include <stdexcept>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "module/module.h"
#include "platform/dos_files.h"

namespace module {

namespace dos = platform::dos;

namespace {

constexpr int kTables = 4;

std::string LedgerName() { return door::DoorState.HostDir + "GORVIK.DAT"; }

[[noreturn]] void Fail(const std::string& what, int err) {
  throw std::runtime_error(what + ": DOS error " + std::to_string(err));
}

// Reads GORVIK.DAT into Ledger without touching the lock; false when there is no ledger yet.
bool ReadLedgerFile() {
  const std::string name = LedgerName();
  if (!FileExists(name)) return false;
  dos::File file;
  if (int err = file.Open(name, dos::kAccessReadWrite | dos::kShareCompat); err != dos::kOk) {
    Fail("opening " + name, err);
  }
  VisitLedger read;
  size_t got = 0;
  if (int err = file.Read(read.bytes.data(), read.bytes.size(), &got); err != dos::kOk) {
    Fail("reading " + name, err);
  }
  if (got != read.bytes.size()) throw std::runtime_error(name + " is shorter than one ledger");
  if (int err = file.Close(); err != dos::kOk) Fail("closing " + name, err);
  Ledger = read;
  return true;
}

// The ledger is written whole beside GORVIK.DAT and renamed over it, so a crash or a full
// disk leaves the old ledger rather than a short one that would end every later visit.
void WriteLedgerFile() {
  const std::string name = LedgerName();
  std::string_view bytes(reinterpret_cast<const char*>(Ledger.bytes.data()), Ledger.bytes.size());
  if (int err = dos::ReplaceFile(name, bytes); err != dos::kOk) Fail("writing " + name, err);
}

// A ledger as the first visit after installation finds it: every table 1, the bytes the
// module never sets 0.
void BuildNewLedger() {
  Ledger = VisitLedger();
  for (int i = 0; i < kTables * VisitLedger::kPlayers; ++i) Ledger.bytes[static_cast<size_t>(i)] = 1;
  Ledger.SetGameDay(GameDay);
}

}  // namespace

void LoadLedger() {
  const std::string name = LedgerName();
  TakeLock(name);
  bool present = ReadLedgerFile();
  ReleaseLock(name);
  if (present) return;
  BuildNewLedger();
  SaveLedger();
}

void SaveLedger() {
  const std::string name = LedgerName();
  TakeLock(name);
  WriteLedgerFile();
  ReleaseLock(name);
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
  const std::string name = LedgerName();
  TakeLock(name);
  if (!ReadLedgerFile()) BuildNewLedger();
  if (Ledger.GameDay() != GameDay) StartNewDay(GameDay);
  AlreadyPlayed = Ledger.VisitFlag(player) == 0;
  Ledger.VisitFlag(player) = 0;
  WriteLedgerFile();
  ReleaseLock(name);
}

}  // namespace module

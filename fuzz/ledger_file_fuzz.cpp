// GORVIK.DAT, the once-a-day ledger, as a visit reads it, applies the visit rule and writes it.
#include "fuzz/fuzz_support.h"
#include "module/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  EnterScratchDirectory();
  LayOutVorn();
  const std::string ledger(AsText(data, size));
  PutFile("GORVIK.DAT", ledger);
  PlayVisit("H ");
  const std::string after = FileBytes("GORVIK.DAT");
  FUZZ_CHECK(!FileThere("GORVIK.DAX"));
  // Either the rule ran (a whole ledger, the caller marked as visited on day 40) or the file
  // was left as it was.
  if (after != ledger) {
    FUZZ_CHECK(after.size() == module::VisitLedger::kSize);
    FUZZ_CHECK(after[1] == 0);
    module::VisitLedger l;
    std::copy(after.begin(), after.end(), l.bytes.begin());
    FUZZ_CHECK(l.GameDay() == 40);
  }
  return 0;
}

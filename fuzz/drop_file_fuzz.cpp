// A board's drop file: whatever it holds is read as DOOR32.SYS or DOOR.SYS or refused with a
// reason, and what is read is within the bounds the door relies on.
#include <string>

#include "fuzz/fuzz_support.h"
#include "vornhost/drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vornhost::DropFile drop;
  std::string error;
  if (!vornhost::ReadDropFile(std::string(fuzzsupport::AsText(data, size)), &drop, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(drop.node >= 1 && drop.node <= vornhost::kMaxDropNode);
  FUZZ_CHECK(drop.minutesLeft >= 0 && drop.minutesLeft <= 32767);
  FUZZ_CHECK(drop.baud >= 0);
  FUZZ_CHECK(drop.handle >= -1 && drop.handle <= 65535);
  FUZZ_CHECK(!drop.realName.empty() || !drop.alias.empty());
  for (const std::string* name : {&drop.realName, &drop.alias}) {
    FUZZ_CHECK(name->size() <= 255);
    for (char c : *name) FUZZ_CHECK(static_cast<uint8_t>(c) >= 32 && c != 127);
  }
  return 0;
}

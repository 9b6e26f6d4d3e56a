// ReadEditKey: the line editor's keys from the caller's line and the local keyboard.
#include <fuzzer/FuzzedDataProvider.h>

#include "door/door_state.h"
#include "door/editor.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  testsupport::FakePc pc = FreshProgram();
  testsupport::MemoryLine& line = ConnectCaller();
  FuzzedDataProvider input(data, size);
  door::DoorState.LocalMode = input.ConsumeBool();
  while (input.remaining_bytes() > 0) {
    const std::string bytes = input.ConsumeRandomLengthString(16);
    if (input.ConsumeBool()) {
      pc.keyboard.Type(bytes);
    } else {
      line.Feed(bytes);
    }
  }
  EndWhenInputRunsOut(line, pc);
  RunQuietly([] {
    for (;;) {
      // The cursor keys of either side come as the editing codes, never as their raw codes.
      const door::EditKey key = door::ReadEditKey();
      FUZZ_CHECK(key != 0);
    }
  });
  return 0;
}

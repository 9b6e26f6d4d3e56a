// GetKey: keys from the caller's line and the local keyboard (extended keys and the sysop's
// hot keys among them), through the guarded wait.
#include <fuzzer/FuzzedDataProvider.h>

#include "door/console.h"
#include "door/door_state.h"
#include "door/sysop.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  testsupport::FakePc pc = FreshProgram();
  testsupport::MemoryLine& line = ConnectCaller();
  FuzzedDataProvider input(data, size);
  door::DoorState.StatusLineOn = input.ConsumeBool();
  door::DoorState.LocalMode = input.ConsumeBool();
  door::InstallHotKeys();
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
      uint8_t key = door::GetKey();
      // Nothing and Ctrl-A never reach the program.
      FUZZ_CHECK(key != 0 && key != 1);
    }
  });
  return 0;
}

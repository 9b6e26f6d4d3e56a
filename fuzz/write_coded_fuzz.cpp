// WriteCoded: the module's colour-code writer, texts to the caller and the local screen.
#include <fuzzer/FuzzedDataProvider.h>

#include "door/door_state.h"
#include "fuzz/interpreter_checks.h"
#include "module/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  testsupport::MemoryLine& line = ConnectCaller();
  FuzzedDataProvider input(data, size);
  door::DoorStateRecord& s = door::DoorState;
  s.GraphicsMode = input.ConsumeIntegralInRange<uint8_t>(0, 6);
  s.LocalColor = input.ConsumeBool();
  s.LocalMode = input.ConsumeBool();
  while (input.remaining_bytes() > 0) {
    const std::string text = input.ConsumeRandomLengthString(300);
    if (input.ConsumeBool()) {
      module::WriteCodedLine(text);
    } else {
      module::WriteCoded(text);
    }
    CheckCursorInWindow();
    FUZZ_CHECK(s.CurrentForeground < 32);
    FUZZ_CHECK(s.CurrentBackground < 8);
  }
  // A backtick always starts a code: the caller is never sent one.
  FUZZ_CHECK(line.sent.find('`') == std::string::npos);
  if (s.LocalMode) FUZZ_CHECK(line.sent.empty());
  return 0;
}

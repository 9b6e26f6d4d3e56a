// The line editor fed any key sequence from the caller, in a field of any place and size.
#include <fuzzer/FuzzedDataProvider.h>

#include "door/door_state.h"
#include "door/editor.h"
#include "fuzz/interpreter_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  testsupport::FakePc pc = FreshProgram();
  testsupport::MemoryLine& line = ConnectCaller();
  FuzzedDataProvider input(data, size);
  const auto column = input.ConsumeIntegralInRange<int16_t>(-2, 82);
  const auto row = input.ConsumeIntegralInRange<int16_t>(-2, 26);
  const auto length = input.ConsumeIntegralInRange<int16_t>(-3, 90);
  const auto background = input.ConsumeIntegralInRange<int16_t>(-1, 9);
  const auto foreground = input.ConsumeIntegralInRange<int16_t>(-1, 33);
  door::EditInsertMode = input.ConsumeBool();
  const std::string initial = input.ConsumeRandomLengthString(100);
  line.Feed(input.ConsumeRemainingBytesAsString());
  EndWhenInputRunsOut(line, pc);
  RunQuietly([&] {
    // Field after field, as long as keys come (a field refused takes none).
    for (size_t left = line.incoming.size();;) {
      const std::string text = door::EditLine(column, row, length, background, foreground, initial);
      FUZZ_CHECK(text.size() <= static_cast<size_t>(std::max<int16_t>(length, 0)));
      CheckCursorInWindow();
      if (line.incoming.size() == left) break;
      left = line.incoming.size();
    }
  });
  return 0;
}

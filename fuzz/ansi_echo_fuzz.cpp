// AnsiEcho: the local copy of what the caller is sent, a sequence possibly split across calls.
#include "fuzz/interpreter_checks.h"
#include "interpreters/interpreters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  FuzzedDataProvider input(data, size);
  SetWindowFrom(input);
  while (input.remaining_bytes() > 0) {
    screen::AnsiEcho(input.ConsumeRandomLengthString(600));
    CheckCursorInWindow();
  }
  screen::ResetAnsiEcho();
  screen::AnsiEcho("\x1B[0m\x1B[HOK");
  CheckRecovered();
  return 0;
}

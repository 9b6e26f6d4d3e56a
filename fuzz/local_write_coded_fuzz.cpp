// LocalWriteCoded: the sysop's local messages, colour codes and ANSI, one text at a time.
#include "fuzz/interpreter_checks.h"
#include "interpreters/interpreters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  FuzzedDataProvider input(data, size);
  SetWindowFrom(input);
  while (input.remaining_bytes() > 0) {
    screen::LocalWriteCodedLine(input.ConsumeRandomLengthString(600));
    CheckCursorInWindow();
    screen::LocalWriteCoded(input.ConsumeRandomLengthString(600));
    CheckCursorInWindow();
  }
  // Every call starts outside a sequence.
  screen::LocalWriteCoded("\x1B[0m\x1B[HOK");
  CheckRecovered();
  return 0;
}

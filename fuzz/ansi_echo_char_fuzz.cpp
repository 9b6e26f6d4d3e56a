// AnsiEchoChar: the character-stream interpreter behind the wall's cursor moves.
#include "fuzz/interpreter_checks.h"
#include "interpreters/interpreters.h"

namespace {
void Feed(std::string_view text) {
  for (char c : text) screen::AnsiEchoChar(static_cast<uint8_t>(c));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  FuzzedDataProvider input(data, size);
  SetWindowFrom(input);
  while (input.remaining_bytes() > 0) {
    Feed(input.ConsumeRandomLengthString(600));
    CheckCursorInWindow();
  }
  // Whatever phase the bytes left, this lands back in plain text.
  Feed("\x1Bx\x1Bx\x1B[0m\x1B[HOK");
  CheckRecovered();
  return 0;
}

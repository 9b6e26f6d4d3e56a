// The local keyboard's decoder: whatever the terminal sends becomes PC keys, and nothing is
// held back for ever.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "platform/host/terminal_keyboard.h"

namespace {

// Takes the keys out, checking that every extended key comes whole.
void Drain(platform::KeyDecoder& decoder) {
  while (decoder.HasKey()) {
    if (decoder.NextKey() == 0) {
      FUZZ_CHECK(decoder.HasKey());
      FUZZ_CHECK(decoder.NextKey() != 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  platform::KeyDecoder decoder;
  int64_t nowMs = 0;
  while (input.remaining_bytes() > 0) {
    // The bytes in order from the front; from the back a pause before each, long enough now
    // and then to end a lone escape.
    const uint8_t byte = input.ConsumeBytes<uint8_t>(1).front();
    nowMs += input.ConsumeIntegralInRange<int>(0, 80);
    decoder.Tick(nowMs);
    decoder.Feed(byte, nowMs);
    if (input.ConsumeBool()) Drain(decoder);
  }
  decoder.Tick(nowMs + 1000);
  FUZZ_CHECK(!decoder.Pending());
  Drain(decoder);
  return 0;
}

// The caller's charset: whatever a UTF-8 terminal (or anything else) sends, in any pieces,
// comes to the door as code page 437 without a control byte lost or made up; and the probe's
// look for a cursor report keeps every other byte as the caller's keys.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/host/caller_charset.h"

namespace {

// The ASCII bytes of a text other than "?", in order.
std::string Ascii(const std::string& text) {
  std::string kept;
  for (char c : text)
    if (static_cast<uint8_t>(c) < 128 && c != '?') kept += c;
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool probe = input.ConsumeBool();
  auto owned = std::make_unique<testsupport::MemoryLine>();
  testsupport::MemoryLine* memory = owned.get();
  std::string sent, received;
  if (probe) {
    const std::string answers = input.ConsumeRemainingBytesAsString();
    memory->Feed(answers);
    const std::string keys = platform::ProbeCharset(*memory, 0).keys;
    // Only whole cursor reports (ESC [ digits ; digits R, one or two) are taken out; what is
    // left unread stays on the line.
    FUZZ_CHECK(keys.size() + memory->incoming.size() <= answers.size());
    const size_t taken = answers.size() - keys.size() - memory->incoming.size();
    FUZZ_CHECK(taken == 0 || (taken >= 6 && taken <= 2 * 14));
    FUZZ_CHECK(answers.compare(0, keys.size(), keys) == 0 || taken > 0);
    return 0;
  }
  platform::ProbeAnswer answer;
  answer.charset = platform::Charset::Utf8;
  answer.keys = sent = input.ConsumeBytesAsString(8);  // keys held back by a probe come first
  auto line = platform::CharsetLine(std::move(owned), answer);
  while (input.remaining_bytes() > 0) {
    const std::string piece = input.ConsumeRandomLengthString(16);
    sent += piece;
    memory->Feed(piece);
    uint8_t buffer[8];
    while (const size_t n = line->Receive(buffer, input.ConsumeIntegralInRange<size_t>(1, sizeof buffer)))
      received.append(reinterpret_cast<const char*>(buffer), n);
  }
  uint8_t byte = 0;
  while (line->Receive(&byte, 1) == 1) received += static_cast<char>(byte);
  FUZZ_CHECK(received.size() <= sent.size());
  // A character cut short at the very end may still wait for its rest; every ASCII byte has come.
  FUZZ_CHECK(Ascii(received) == Ascii(sent));
  const std::string out = std::string("\x1B[2J") + received;
  memory->sent.clear();
  line->Send(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  FUZZ_CHECK(Ascii(memory->sent) == Ascii(out));
  return 0;
}

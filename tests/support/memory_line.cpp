/*
 * Feeds the code under test from a queue and records what it sends; onEmpty runs just before an
 * empty queue is reported, so bytes it adds count at once.
 */
#include "tests/support/memory_line.h"

namespace testsupport {

void MemoryLine::Send(const uint8_t* bytes, size_t count) {
  sent.append(reinterpret_cast<const char*>(bytes), count);
}

bool MemoryLine::ByteWaiting() {
  if (incoming.empty() && onEmpty) onEmpty(*this);
  return !incoming.empty();
}

size_t MemoryLine::Receive(uint8_t* bytes, size_t max) {
  if (incoming.empty() && onEmpty) onEmpty(*this);
  size_t n = 0;
  while (n < max && !incoming.empty()) {
    bytes[n++] = incoming.front();
    incoming.pop_front();
  }
  return n;
}

}  // namespace testsupport

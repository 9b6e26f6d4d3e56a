#include "platform/pic8259.h"

#include <bit>

namespace platform {

int Pic8259::Highest(uint8_t bits) const {
  if (bits == 0) return -1;
  // Priority runs upwards from the level above the lowest: turned so that level is bit 0, the
  // first bit set is the highest priority. Every port write asks this, so no loop.
  const int start = (lowest_ + 1) & 7;
  const unsigned turned = ((bits >> start) | (bits << (8 - start))) & 0xFFu;
  return (start + std::countr_zero(turned)) & 7;
}

uint8_t Pic8259::Read(int offset) const {
  if (offset & 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(int offset, uint8_t value) {
  if (offset & 1) {
    imr_ = value;  // OCW1
    return;
  }
  if ((value & 0x18) == 0x00) {  // OCW2
    const int level = value & 7;
    switch (value >> 5) {
      case 1: EndOfInterrupt(Highest(isr_), false); break;   // non-specific
      case 3: EndOfInterrupt(level, false); break;           // specific
      case 5: EndOfInterrupt(Highest(isr_), true); break;    // rotate on non-specific
      case 7: EndOfInterrupt(level, true); break;            // rotate on specific
      case 6: lowest_ = static_cast<uint8_t>(level); break;  // set priority
      default: break;                                        // automatic-EOI rotation modes and no-operation
    }
  } else if ((value & 0x18) == 0x08) {  // OCW3
    if (value & 0x02) readIsr_ = (value & 0x01) != 0;
  }
  // Initialisation words are not modelled: the controller stays as the BIOS set it up.
}

void Pic8259::EndOfInterrupt(int n, bool rotate) {
  if (n < 0) return;
  isr_ &= static_cast<uint8_t>(~(1 << n));
  if (rotate) lowest_ = static_cast<uint8_t>(n);
}

void Pic8259::SetInput(int n, bool high) {
  const uint8_t bit = static_cast<uint8_t>(1 << n);
  if (high && !(inputs_ & bit)) irr_ |= bit;  // a rising edge latches the request
  if (!high) irr_ &= static_cast<uint8_t>(~bit);
  inputs_ = high ? (inputs_ | bit) : static_cast<uint8_t>(inputs_ & ~bit);
}

int Pic8259::Requesting() const {
  const uint8_t unmasked = static_cast<uint8_t>(irr_ & ~imr_);
  if (unmasked == 0) return -1;
  const int request = Highest(unmasked);
  if (request < 0) return -1;
  // Fully nested: only a level of higher priority than all in service gets through.
  const int served = Highest(isr_);
  if (served < 0) return request;
  const int requestRank = (request - lowest_ - 1) & 7, servedRank = (served - lowest_ - 1) & 7;
  return requestRank < servedRank ? request : -1;
}

void Pic8259::Acknowledge(int n) {
  irr_ &= static_cast<uint8_t>(~(1 << n));
  isr_ |= static_cast<uint8_t>(1 << n);
}

}  // namespace platform

#include "platform/pc/pic8259.h"

namespace platform {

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

}  // namespace platform

#include "platform/pc/pic8259.h"

namespace platform {

uint8_t Pic8259::Read(int offset) const {
  if (offset & 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(int offset, uint8_t value) {
  using namespace pic8259;
  if (offset & 1) {
    imr_ = value;  // OCW1
    return;
  }
  if ((value & kWordKind) == kOcw2) {
    const int level = value & kOcw2Level;
    switch (value >> kOcw2CommandShift) {
      case kOcw2NonSpecificEoi: EndOfInterrupt(Highest(isr_), false); break;
      case kOcw2SpecificEoi: EndOfInterrupt(level, false); break;
      case kOcw2RotateNonSpecificEoi: EndOfInterrupt(Highest(isr_), true); break;
      case kOcw2RotateSpecificEoi: EndOfInterrupt(level, true); break;
      case kOcw2SetPriority: lowest_ = static_cast<uint8_t>(level); break;
      default: break;  // automatic-EOI rotation modes and no-operation
    }
  } else if ((value & kWordKind) == kOcw3) {
    if (value & kOcw3ReadRegister) readIsr_ = (value & kOcw3ReadIsr) != 0;
  }
  // Initialisation words (kIcw1 and what follows) are not modelled: the controller stays as the
  // BIOS set it up.
}

void Pic8259::EndOfInterrupt(int n, bool rotate) {
  if (n < 0) return;
  isr_ &= static_cast<uint8_t>(~(1 << n));
  if (rotate) lowest_ = static_cast<uint8_t>(n);
}

}  // namespace platform

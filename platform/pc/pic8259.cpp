/*
 * Answers port reads without changing state; readIsr_ picks ISR or IRR.
 */
#include "platform/pc/pic8259.h"

namespace platform {

uint8_t Pic8259::Read(int offset) const {
  if (offset & 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

}  // namespace platform

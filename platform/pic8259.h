#pragma once
// An 8259A interrupt controller as a register file, set up as the PC's BIOS leaves it: edge
// triggered, fully nested, end of interrupt written by the handler. Eight request inputs, the
// request (IRR), in-service (ISR) and mask (IMR) registers, and the operation command words the
// programs write: OCW1 (the mask), OCW2 (the end-of-interrupt kinds and priority rotation) and
// OCW3 (which register a read of the command port shows). It does no I/O; the machine drives
// its inputs and takes the interrupt it hands the processor.
#include <cstdint>

namespace platform {

class Pic8259 {
 public:
  // offset 0: the command port (20h, A0h); offset 1: the mask port (21h, A1h).
  uint8_t Read(int offset) const;
  void Write(int offset, uint8_t value);

  // Input n is driven high or low; a rising edge latches a request.
  void SetInput(int n, bool high);
  // The level the controller would hand the processor now (unmasked, requested, and of higher
  // priority than every level in service), or -1.
  int Requesting() const;
  // The processor's acknowledge: level n moves from requested to in service.
  void Acknowledge(int n);

  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }
  uint8_t Imr() const { return imr_; }
  void SetImr(uint8_t value) { imr_ = value; }

 private:
  // The level of bits with the highest priority, or -1; priority runs upwards from the level
  // after the lowest-priority one (7 unless rotated).
  int Highest(uint8_t bits) const;
  void EndOfInterrupt(int n, bool rotate);

  uint8_t irr_ = 0, isr_ = 0, imr_ = 0xFF, inputs_ = 0;
  uint8_t lowest_ = 7;
  bool readIsr_ = false;
};

}  // namespace platform

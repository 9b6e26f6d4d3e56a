#pragma once
// An 8259A interrupt controller as a register file, set up as the PC's BIOS leaves it: edge
// triggered, fully nested, end of interrupt written by the handler. Eight request inputs, the
// request (IRR), in-service (ISR) and mask (IMR) registers, and the operation command words the
// programs write: OCW1 (the mask), OCW2 (the end-of-interrupt kinds and priority rotation) and
// OCW3 (which register a read of the command port shows). It does no I/O; the machine drives
// its inputs and takes the interrupt it hands the processor.
#include <bit>
#include <cstdint>

namespace platform {

// The PC's two controllers and the words the programs write to them, as the datasheet numbers
// them: the model, the machine and the driver read the same names.
namespace pic8259 {

constexpr uint16_t kMasterCommand = 0x20, kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr int kCascadeIrq = 2;            // the slave hangs on the master's IRQ 2
constexpr uint8_t kMasterVectors = 0x08;  // IRQ 0 .. 7: vectors 08h .. 0Fh
constexpr uint8_t kSlaveVectors = 0x70;   // IRQ 8 .. 15: vectors 70h .. 77h
constexpr uint8_t kEoi = 0x20;            // OCW2: non-specific end of interrupt

// A write to the command port: bits 3 and 4 tell an OCW2, an OCW3 and an ICW1 apart.
constexpr uint8_t kWordKind = 0x18;
constexpr uint8_t kOcw2 = 0x00, kOcw3 = 0x08, kIcw1 = 0x10;
// OCW2: the command in bits 5 to 7, the level in bits 0 to 2.
constexpr int kOcw2CommandShift = 5;
constexpr uint8_t kOcw2Level = 0x07;
constexpr uint8_t kOcw2NonSpecificEoi = 1, kOcw2SpecificEoi = 3, kOcw2RotateNonSpecificEoi = 5,
                  kOcw2SetPriority = 6, kOcw2RotateSpecificEoi = 7;
// OCW3: with bit 1 set, bit 0 picks the register a read of the command port shows.
constexpr uint8_t kOcw3ReadRegister = 0x02, kOcw3ReadIsr = 0x01;

}  // namespace pic8259

class Pic8259 {
 public:
  // offset 0: the command port (20h, A0h); offset 1: the mask port (21h, A1h).
  uint8_t Read(int offset) const;
  [[gnu::always_inline]] void Write(int offset, uint8_t value);

  // Input n is driven high or low; a rising edge latches a request.
  void SetInput(int n, bool high);
  // The level the controller would hand the processor now (unmasked, requested, and of higher
  // priority than every level in service), or -1.
  int Requesting() const;
  // The processor's acknowledge: level n moves from requested to in service.
  void Acknowledge(int n) {
    irr_ &= static_cast<uint8_t>(~(1 << n));
    isr_ |= static_cast<uint8_t>(1 << n);
  }

  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }
  uint8_t Imr() const { return imr_; }
  void SetImr(uint8_t value) { imr_ = value; }

 private:
  // The level of bits with the highest priority, or -1; priority runs upwards from the level
  // after the lowest-priority one (7 unless rotated).
  [[gnu::always_inline]] int Highest(uint8_t bits) const;
  void EndOfInterrupt(int n, bool rotate);

  uint8_t irr_ = 0, isr_ = 0, imr_ = 0xFF, inputs_ = 0;
  uint8_t lowest_ = 7;
  bool readIsr_ = false;
};

// Here in the header: the machine drives an input and asks for a request on nearly every port
// access, and a handler ends each interrupt with a write: the machine folds these in.
inline int Pic8259::Highest(uint8_t bits) const {
  if (bits == 0) return -1;
  if (lowest_ == 7) return std::countr_zero(bits);  // not rotated: level 0 first
  // Priority runs upwards from the level above the lowest: turned so that level is bit 0, the
  // first bit set is the highest priority.
  const int start = (lowest_ + 1) & 7;
  const unsigned turned = ((bits >> start) | (bits << (8 - start))) & 0xFFu;
  return (start + std::countr_zero(turned)) & 7;
}

inline void Pic8259::SetInput(int n, bool high) {
  const uint8_t bit = static_cast<uint8_t>(1 << n);
  if (high) {
    if (!(inputs_ & bit)) irr_ |= bit;  // a rising edge latches the request
    inputs_ |= bit;
  } else {
    irr_ &= static_cast<uint8_t>(~bit);
    inputs_ &= static_cast<uint8_t>(~bit);
  }
}

inline void Pic8259::Write(int offset, uint8_t value) {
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

inline void Pic8259::EndOfInterrupt(int n, bool rotate) {
  if (n < 0) return;
  isr_ &= static_cast<uint8_t>(~(1 << n));
  if (rotate) lowest_ = static_cast<uint8_t>(n);
}

inline int Pic8259::Requesting() const {
  const uint8_t unmasked = static_cast<uint8_t>(irr_ & ~imr_);
  if (unmasked == 0) return -1;
  const int request = Highest(unmasked);
  // Fully nested: only a level of higher priority than all in service gets through.
  const int served = Highest(isr_);
  if (served < 0) return request;
  const int requestRank = (request - lowest_ - 1) & 7, servedRank = (served - lowest_ - 1) & 7;
  return requestRank < servedRank ? request : -1;
}

}  // namespace platform

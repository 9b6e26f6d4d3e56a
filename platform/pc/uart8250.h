#pragma once
// An 8250-family UART as a register file: register reads and writes, and the line-side inputs
// (a byte arrived, the modem inputs changed). It does no I/O and knows no time; the machine
// moves bytes between it and a line and wires its interrupt output to the 8259.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pc/uart8250_registers.h"

namespace platform {

// The chip's holding and receiver registers, or its 16-byte FIFOs.
class ByteFifo {
 public:
  static constexpr size_t kCapacity = 16;
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint8_t front() const { return bytes_[first_]; }
  void pop_front() {
    first_ = (first_ + 1) % kCapacity;
    --count_;
  }
  void push_back(uint8_t byte) {
    if (count_ == kCapacity) return;
    bytes_[(first_ + count_) % kCapacity] = byte;
    ++count_;
  }
  void clear() { first_ = count_ = 0; }

 private:
  uint8_t bytes_[kCapacity] = {};
  size_t first_ = 0, count_ = 0;
};

class Uart8250 {
 public:
  // withFifo: a 16550A, whose FIFO control register switches 16-byte FIFOs on.
  explicit Uart8250(bool withFifo = false) : hasFifo_(withFifo) {}

  [[gnu::always_inline]] uint8_t Read(int offset);
  [[gnu::always_inline]] void Write(int offset, uint8_t value);

  bool CanReceive() const;  // room for one more byte from the line
  void ByteArrived(uint8_t byte);
  void ReceiveIdle();  // the line went quiet: a FIFO below its trigger level times out
  void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd);
  bool TakeTransmitted(uint8_t& byte);  // the byte the transmitter puts on the line, if any
  // The transmit shift register is still putting a byte on the wire (line status TEMT clear).
  void SetShifting(bool busy) { shifting_ = busy; }
  bool HoldingEmpty() const { return tx_.empty(); }

  // The interrupt output as the board wires it: any enabled cause pending, and OUT2 set.
  bool IrqLine() const;
  uint8_t Identification() const;  // what a read of the identification register shows now
  // Whether a cause or its enable may have changed since the last call: the machine looks at
  // the interrupt line again only then.
  bool TakeCausesChanged() {
    if (!causesChanged_) return false;
    causesChanged_ = false;
    return true;
  }
  uint32_t Baud() const { return divisor_ == 0 ? 0 : 115200u / divisor_; }
  // Start bit, data bits, parity and stop bits of one character as the line control sets them.
  int BitsPerCharacter() const {
    using namespace uart8250;
    return 1 + 5 + (lcr_ & kLcrWordLength) + ((lcr_ & kLcrParity) ? 1 : 0) + ((lcr_ & kLcrTwoStops) ? 2 : 1);
  }
  bool FifosOn() const { return fifoOn_; }
  uint8_t LineControl() const { return lcr_; }
  uint8_t ModemControl() const { return mcr_; }
  uint8_t InterruptEnable() const { return ier_; }

 private:
  bool Loopback() const { return (mcr_ & uart8250::kMcrLoop) != 0; }
  void WriteFifoControl(uint8_t value);
  void WriteModemControl(uint8_t value);
  void Receive(uint8_t byte);
  void LoopModemInputs();
  void ApplyModemInputs(uint8_t inputs);
  // The pending set's received-data and timeout causes, after the receiver changed.
  void ReviewReceiver() {
    using namespace uart8250;
    const bool atTrigger = static_cast<int>(rx_.size()) >= (fifoOn_ ? triggerLevel_ : 1);
    const bool timeout = fifoOn_ && timedOut_ && !rx_.empty();
    pending_ = static_cast<uint8_t>((pending_ & ~(kIerRdi | kCauseTimeout)) | (atTrigger ? kIerRdi : 0) |
                                    (timeout ? kCauseTimeout : 0));
  }
  void SetPending(uint8_t cause, bool on) {
    pending_ = static_cast<uint8_t>(on ? pending_ | cause : pending_ & ~cause);
  }
  // The causes pending whose enable bit is set.
  uint8_t ActiveCauses() const { return pending_ & enabled_; }

  // The pending causes, one bit each: the enable register's bit of each cause, and the FIFO's
  // receive timeout beside them.
  static constexpr uint8_t kCauseTimeout = 0x10;
  // The identification of each set of active causes, the highest priority first: line status,
  // received data, its timeout, the holding register empty, modem status.
  static constexpr std::array<uint8_t, 32> kIdentificationOf = [] {
    using namespace uart8250;
    std::array<uint8_t, 32> ids{};
    for (unsigned causes = 0; causes < ids.size(); ++causes) {
      ids[causes] = (causes & kIerRlsi)        ? kIirRlsi
                    : (causes & kIerRdi)       ? kIirRdi
                    : (causes & kCauseTimeout) ? kIirTimeout
                    : (causes & kIerThri)      ? kIirThri
                    : (causes & kIerMsi)       ? kIirMsi
                                               : kIirNoInt;
    }
    return ids;
  }();

  bool hasFifo_;
  bool fifoOn_ = false;
  int triggerLevel_ = 1;
  bool timedOut_ = false;
  ByteFifo rx_;  // the receiver buffer register, or the receive FIFO
  ByteFifo tx_;  // the transmitter holding register, or the transmit FIFO
  bool shifting_ = false;
  bool causesChanged_ = true;
  // The holding register's empty cause is set when it empties (or its enable is written while
  // it is empty) and cleared by reading it out of the identification or writing a byte.
  uint8_t pending_ = 0;
  uint8_t enabled_ = 0;  // the enabled causes: the received-data enable also enables the timeout
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
  uint8_t lastReceived_ = 0;
  uint8_t inputs_ = 0;     // the modem inputs from the line, kept while loopback overrides them
  uint8_t lsrErrors_ = 0;  // overrun, parity, framing, break: cleared by reading line status
  uint8_t msr_ = 0;        // modem status: inputs in the high nibble, deltas in the low
  uint16_t divisor_ = 12;
};

// The register accesses, identification and interrupt line are here in the header: the machine
// makes one of them on every port access, and folds them in.

inline uint8_t Uart8250::Identification() const {
  return static_cast<uint8_t>((fifoOn_ ? uart8250::kIirFifos : 0x00) | kIdentificationOf[ActiveCauses()]);
}

inline uint8_t Uart8250::Read(int offset) {
  using namespace uart8250;
  switch (offset & 7) {
    case kMsr: {
      const uint8_t msr = msr_;
      if (msr_ & kMsrDeltas) {
        causesChanged_ = true;
        pending_ &= static_cast<uint8_t>(~kIerMsi);
      }
      msr_ &= kMsrInputs;
      return msr;
    }
    case kLsr: {
      uint8_t lsr = lsrErrors_;
      if (!rx_.empty()) lsr |= kLsrDr;
      if (tx_.empty()) lsr |= shifting_ ? kLsrThre : kLsrThre | kLsrTemt;  // and the shift register
      if (lsrErrors_ != 0) {
        causesChanged_ = true;
        pending_ &= static_cast<uint8_t>(~kIerRlsi);
      }
      lsrErrors_ = 0;
      return lsr;
    }
    case kIir: {
      const uint8_t cause = kIdentificationOf[ActiveCauses()];
      if (cause == kIirThri) {
        pending_ &= static_cast<uint8_t>(~kIerThri);
        causesChanged_ = true;
      }
      return static_cast<uint8_t>((fifoOn_ ? kIirFifos : 0x00) | cause);
    }
    case kIer: return (lcr_ & kLcrDlab) ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case kRbr:
      if (lcr_ & kLcrDlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      if (rx_.empty()) return lastReceived_;
      lastReceived_ = rx_.front();
      rx_.pop_front();
      timedOut_ = false;
      ReviewReceiver();
      causesChanged_ = true;
      return lastReceived_;
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    default: return scr_;
  }
}

inline void Uart8250::Write(int offset, uint8_t value) {
  using namespace uart8250;
  offset &= 7;
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  // The registers a driver writes most come first: interrupt enable and data. A write that
  // leaves the causes, their enables and the output gate as they were changes no interrupt.
  if (offset == kIer) {
    if (dlab) {
      divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      return;
    }
    const uint8_t ier = value & kIerAll;
    // Enabling the transmitter interrupt while the holding register is empty raises it.
    const bool raise = (ier & kIerThri) && tx_.empty() && !(pending_ & kIerThri);
    if (ier == ier_ && !raise) return;
    ier_ = ier;
    static_assert(kCauseTimeout == kIerRdi << 4);
    enabled_ = static_cast<uint8_t>(ier | (ier & kIerRdi) << 4);
    if (raise) pending_ |= kIerThri;
    causesChanged_ = true;
    return;
  }
  if (offset == kLcr || offset == kScr) {
    (offset == kLcr ? lcr_ : scr_) = value;
    return;
  }
  causesChanged_ = true;
  if (offset == kThr) {
    if (dlab) {
      divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      return;
    }
    pending_ &= static_cast<uint8_t>(~kIerThri);
    if (Loopback()) {
      // The transmitter feeds the receiver and empties at once.
      Receive(value);
      pending_ |= kIerThri;
      return;
    }
    // Without FIFO a second write overwrites a byte still held.
    if (!fifoOn_) tx_.clear();
    if (tx_.size() < ByteFifo::kCapacity) tx_.push_back(value);
    return;
  }
  switch (offset) {
    case kFcr: WriteFifoControl(value); return;
    case kMcr: WriteModemControl(value); return;
    default: return;  // line and modem status are read-only
  }
}

inline bool Uart8250::TakeTransmitted(uint8_t& byte) {
  if (tx_.empty()) return false;
  byte = tx_.front();
  tx_.pop_front();
  causesChanged_ = true;
  if (tx_.empty()) pending_ |= uart8250::kIerThri;
  return true;
}

inline bool Uart8250::IrqLine() const {
  // OUT2 gates the chip's interrupt output onto the bus; loopback disconnects it.
  using namespace uart8250;
  return (mcr_ & (kMcrOut2 | kMcrLoop)) == kMcrOut2 && ActiveCauses() != 0;
}

}  // namespace platform

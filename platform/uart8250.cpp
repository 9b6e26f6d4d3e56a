/*
 * Emulates the registers of an 8250-family serial chip, with 16-byte FIFOs where the chip has
 * them. Bytes from the line enter through ByteArrived into rx_ and leave when the program reads
 * offset 0; bytes the program writes there wait in tx_ until TakeTransmitted hands them to the
 * line. Reads are not neutral: several clear the condition they report. Changes that can raise or
 * drop an interrupt set causesChanged_.
 */
#include "platform/uart8250.h"

#include <cstddef>

namespace platform {

namespace {
constexpr size_t kFifoSize = 16;
// Indexed by the top two bits of the FIFO control value: 0x81 >> 6 is 2, so the level is 8 bytes.
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
}  // namespace

uint8_t Uart8250::Read(int offset) {
  const bool dlab = (lcr_ & 0x80) != 0;
  switch (offset & 7) {
    case 0: {
      if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      // An empty receiver repeats the last byte instead of failing, so a program must check line
      // status bit 0 first.
      if (rx_.empty()) return lastReceived_;
      lastReceived_ = rx_.front();
      rx_.pop_front();
      timedOut_ = false;
      causesChanged_ = true;
      return lastReceived_;
    }
    case 1: return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case 2: {
      const uint8_t id = Identification();
      // Reading the identification acknowledges only the transmitter-empty cause; the others last
      // until their data or status register is read.
      if ((id & 0x0F) == 0x02) {
        thrEmptyPending_ = false;
        causesChanged_ = true;
      }
      return id;
    }
    case 3: return lcr_;
    case 4: return mcr_;
    case 5: {
      uint8_t lsr = lsrErrors_;
      if (!rx_.empty()) lsr |= 0x01;
      if (tx_.empty()) lsr |= shifting_ ? 0x20 : 0x60;  // holding register; and the shift register
      if (lsrErrors_ != 0) causesChanged_ = true;
      // Errors are reported once: the read that returns them clears them.
      lsrErrors_ = 0;
      return lsr;
    }
    case 6: {
      const uint8_t msr = msr_;
      if (msr_ & 0x0F) causesChanged_ = true;
      // The low four bits tell what changed since the last read and are cleared by it; the upper
      // four, the line levels, stay.
      msr_ &= 0xF0;
      return msr;
    }
    default: return scr_;
  }
}

void Uart8250::Write(int offset, uint8_t value) {
  const bool dlab = (lcr_ & 0x80) != 0;
  causesChanged_ = true;
  switch (offset & 7) {
    case 0:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        return;
      }
      thrEmptyPending_ = false;
      if (Loopback()) {
        // The transmitter feeds the receiver and empties at once.
        Receive(value);
        thrEmptyPending_ = true;
        return;
      }
      // Without FIFO a second write overwrites a byte still held.
      if (!fifoOn_) tx_.clear();
      // With the FIFO on, a byte written while 16 are waiting is dropped.
      if (tx_.size() < kFifoSize) tx_.push_back(value);
      return;
    case 1:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        return;
      }
      ier_ = value & 0x0F;
      // Enabling the transmitter interrupt while the holding register is empty raises it.
      if ((ier_ & 0x02) && tx_.empty()) thrEmptyPending_ = true;
      return;
    case 2:
      if (!hasFifo_) return;
      // Switching the FIFO either way empties both queues, so no more than one byte is left over
      // for the mode without FIFO.
      if (((value & 0x01) != 0) != fifoOn_) {
        rx_.clear();
        tx_.clear();
        fifoOn_ = (value & 0x01) != 0;
      }
      if (!fifoOn_) return;
      if (value & 0x02) rx_.clear();
      if (value & 0x04) tx_.clear();
      triggerLevel_ = kTriggerLevels[value >> 6];
      return;
    case 3: lcr_ = value; return;
    case 4: {
      const bool wasLoop = Loopback();
      mcr_ = value & 0x1F;
      if (Loopback()) {
        LoopModemInputs();
      } else if (wasLoop) {
        // SetModemInputs kept inputs_ current during loopback; applying it now brings back the
        // real levels and marks differences as changes.
        ApplyModemInputs(inputs_);
      }
      return;
    }
    case 7: scr_ = value; return;
    default: return;  // line and modem status are read-only
  }
}

bool Uart8250::CanReceive() const {
  if (Loopback()) return false;
  return fifoOn_ ? rx_.size() < kFifoSize : rx_.empty();
}

void Uart8250::Receive(uint8_t byte) {
  timedOut_ = false;
  causesChanged_ = true;
  const size_t room = fifoOn_ ? kFifoSize : 1;
  if (rx_.size() >= room) {
    // With the FIFO on it is the new byte that is lost and the 16 held ones stay.
    lsrErrors_ |= 0x02;  // overrun: without FIFO the new byte replaces the old one
    if (fifoOn_) return;
    rx_.clear();
  }
  rx_.push_back(byte);
}

void Uart8250::ByteArrived(uint8_t byte) {
  if (!Loopback()) Receive(byte);
}

// Raises the receive timeout for bytes too few to reach the trigger level, such as 3 at level 8.
// It is raised once, until a byte is read or received.
void Uart8250::ReceiveIdle() {
  if (fifoOn_ && !rx_.empty() && static_cast<int>(rx_.size()) < triggerLevel_ && !timedOut_) {
    timedOut_ = true;
    causesChanged_ = true;
  }
}

void Uart8250::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
  inputs_ = static_cast<uint8_t>((cts ? 0x10 : 0) | (dsr ? 0x20 : 0) | (ri ? 0x40 : 0) | (dcd ? 0x80 : 0));
  if (!Loopback()) ApplyModemInputs(inputs_);
}

void Uart8250::ApplyModemInputs(uint8_t now) {
  causesChanged_ = true;
  const uint8_t before = msr_ & 0xF0;
  uint8_t deltas = 0;
  if ((before ^ now) & 0x10) deltas |= 0x01;
  if ((before ^ now) & 0x20) deltas |= 0x02;
  if ((before & 0x40) && !(now & 0x40)) deltas |= 0x04;  // ring indicator: trailing edge only
  if ((before ^ now) & 0x80) deltas |= 0x08;
  // Earlier change bits are kept until read. If CTS falls, 0xB0 becomes 0xA0 | 0x01 = 0xA1.
  msr_ = static_cast<uint8_t>(now | (msr_ & 0x0F) | deltas);
}

void Uart8250::LoopModemInputs() {
  // In loopback RTS shows as CTS, DTR as DSR, OUT1 as RI and OUT2 as DCD.
  ApplyModemInputs(static_cast<uint8_t>(((mcr_ & 0x02) ? 0x10 : 0) | ((mcr_ & 0x01) ? 0x20 : 0) |
                                        ((mcr_ & 0x04) ? 0x40 : 0) | ((mcr_ & 0x08) ? 0x80 : 0)));
}

bool Uart8250::TakeTransmitted(uint8_t& byte) {
  if (tx_.empty()) return false;
  byte = tx_.front();
  tx_.pop_front();
  causesChanged_ = true;
  // Only the byte that empties the queue raises the transmitter interrupt, so a full FIFO gives
  // one interrupt, not 16.
  if (tx_.empty()) thrEmptyPending_ = true;
  return true;
}

}  // namespace platform

#include "platform/pc/uart8250.h"

#include <cstddef>

namespace platform {

namespace {
constexpr size_t kFifoSize = 16;
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
}  // namespace

void Uart8250::WriteFifoControl(uint8_t value) {
  if (!hasFifo_) return;
  if (((value & 0x01) != 0) != fifoOn_) {
    rx_.clear();
    tx_.clear();
    fifoOn_ = (value & 0x01) != 0;
  }
  if (!fifoOn_) return;
  if (value & 0x02) rx_.clear();
  if (value & 0x04) tx_.clear();
  triggerLevel_ = kTriggerLevels[value >> 6];
}

void Uart8250::WriteModemControl(uint8_t value) {
  const bool wasLoop = Loopback();
  mcr_ = value & 0x1F;
  if (Loopback()) {
    LoopModemInputs();
  } else if (wasLoop) {
    ApplyModemInputs(inputs_);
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
    lsrErrors_ |= 0x02;  // overrun: without FIFO the new byte replaces the old one
    if (fifoOn_) return;
    rx_.clear();
  }
  rx_.push_back(byte);
}

void Uart8250::ByteArrived(uint8_t byte) {
  if (!Loopback()) Receive(byte);
}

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
  msr_ = static_cast<uint8_t>(now | (msr_ & 0x0F) | deltas);
}

void Uart8250::LoopModemInputs() {
  // In loopback RTS shows as CTS, DTR as DSR, OUT1 as RI and OUT2 as DCD.
  ApplyModemInputs(static_cast<uint8_t>(((mcr_ & 0x02) ? 0x10 : 0) | ((mcr_ & 0x01) ? 0x20 : 0) |
                                        ((mcr_ & 0x04) ? 0x40 : 0) | ((mcr_ & 0x08) ? 0x80 : 0)));
}

}  // namespace platform

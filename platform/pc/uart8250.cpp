/*
 * Handles the FIFO and modem control writes passed on by the header's Write, and events from the
 * line. Received bytes, including those looped back from the transmitter, go through Receive, and
 * ReviewReceiver then recomputes the data and timeout causes. Modem inputs, from the line or
 * looped back, go through ApplyModemInputs, which records their changes.
 */
#include "platform/pc/uart8250.h"

#include <cstddef>

namespace platform {

using namespace uart8250;

namespace {
constexpr size_t kFifoSize = 16;
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
}  // namespace

void Uart8250::WriteFifoControl(uint8_t value) {
  if (!hasFifo_) return;
  if (((value & kFcrEnable) != 0) != fifoOn_) {
    rx_.clear();
    tx_.clear();
    fifoOn_ = (value & kFcrEnable) != 0;
  }
  // The clear bits and trigger level count only when the same write has the enable bit: 0xC1 picks
  // index 3, a level of 14.
  if (fifoOn_) {
    if (value & kFcrClearReceive) rx_.clear();
    if (value & kFcrClearTransmit) tx_.clear();
    triggerLevel_ = kTriggerLevels[value >> kFcrTriggerShift];
  }
  ReviewReceiver();
}

void Uart8250::WriteModemControl(uint8_t value) {
  const bool wasLoop = Loopback();
  mcr_ = value & kMcrAll;
  if (Loopback()) {
    LoopModemInputs();
  } else if (wasLoop) {
    // Leaving loopback compares the looped inputs still in msr_ with the line's saved ones, so a
    // difference shows as a delta.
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
    lsrErrors_ |= kLsrOe;  // overrun: without FIFO the new byte replaces the old one
    pending_ |= kIerRlsi;
    if (!fifoOn_) rx_.clear();
  }
  // A full FIFO still holds 16 bytes here, so the new byte is dropped.
  if (rx_.size() < room) rx_.push_back(byte);
  ReviewReceiver();
}

void Uart8250::ByteArrived(uint8_t byte) {
  if (!Loopback()) Receive(byte);
}

void Uart8250::ReceiveIdle() {
  if (fifoOn_ && !rx_.empty() && static_cast<int>(rx_.size()) < triggerLevel_ && !timedOut_) {
    timedOut_ = true;
    causesChanged_ = true;
    ReviewReceiver();
  }
}

void Uart8250::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
  inputs_ = static_cast<uint8_t>((cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) | (ri ? kMsrRi : 0) |
                                 (dcd ? kMsrDcd : 0));
  if (!Loopback()) ApplyModemInputs(inputs_);
}

void Uart8250::ApplyModemInputs(uint8_t now) {
  causesChanged_ = true;
  const uint8_t before = msr_ & kMsrInputs;
  uint8_t deltas = 0;
  if ((before ^ now) & kMsrCts) deltas |= kMsrDcts;
  if ((before ^ now) & kMsrDsr) deltas |= kMsrDdsr;
  if ((before & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrTeri;  // ring indicator: trailing edge only
  if ((before ^ now) & kMsrDcd) deltas |= kMsrDdcd;
  // Earlier deltas stay until a status read clears them: CTS rising from 0x00 gives 0x11, and
  // falling again before a read leaves 0x01.
  msr_ = static_cast<uint8_t>(now | (msr_ & kMsrDeltas) | deltas);
  SetPending(kIerMsi, (msr_ & kMsrDeltas) != 0);
}

void Uart8250::LoopModemInputs() {
  // In loopback RTS shows as CTS, DTR as DSR, OUT1 as RI and OUT2 as DCD.
  ApplyModemInputs(static_cast<uint8_t>(((mcr_ & kMcrRts) ? kMsrCts : 0) | ((mcr_ & kMcrDtr) ? kMsrDsr : 0) |
                                        ((mcr_ & kMcrOut1) ? kMsrRi : 0) |
                                        ((mcr_ & kMcrOut2) ? kMsrDcd : 0)));
}

}  // namespace platform

#include "serial/uart.h"

#include <cctype>

#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250_registers.h"

namespace serial {

UartDriverRecord UartDriver;

namespace {

using platform::DisableInterrupts;
using platform::EnableInterrupts;
using platform::Inb;
using platform::InbAt;
using platform::Outb;
using platform::OutbAt;
using namespace platform::uart8250;
using namespace platform::pic8259;

// What the driver keeps enabled: received data, line and modem status; the transmitter's
// interrupt only while bytes wait.
constexpr uint8_t kEnabled = kIerRdi | kIerRlsi | kIerMsi;
// DTR and RTS for the modem, OUT2 for the interrupt line.
constexpr uint8_t kModemControl = kMcrDtr | kMcrRts | kMcrOut2;

bool ValidPort(uint8_t port) { return port >= 1 && port <= 4; }
UartPortRecord& PortOf(uint8_t port) { return UartDriver.Ports[port - 1]; }
uint16_t BaseOf(uint8_t port) { return UartDriver.PortBase[port - 1]; }
bool OpenPortNumber(uint8_t port) { return ValidPort(port) && PortOf(port).Open; }

// The handler runs on the program's own thread, at the points where the emulated PC takes an
// interrupt, so a change of the flags is a plain read and write.
void SetFlags(UartPortRecord& p, uint8_t flags) {
  p.Status.store(static_cast<uint8_t>(p.Status.load(std::memory_order_relaxed) | flags),
                 std::memory_order_relaxed);
}
void ClearFlags(UartPortRecord& p, uint8_t flags) {
  p.Status.store(static_cast<uint8_t>(p.Status.load(std::memory_order_relaxed) & ~flags),
                 std::memory_order_relaxed);
}
bool HasFlag(const UartPortRecord& p, uint8_t flag) {
  return (p.Status.load(std::memory_order_relaxed) & flag) != 0;
}

uint8_t VectorOf(uint8_t irq) {
  return irq >= 8 ? static_cast<uint8_t>(kSlaveVectors + (irq - 8))
                  : static_cast<uint8_t>(kMasterVectors + irq);
}

void Discard(uint16_t base, std::initializer_list<uint16_t> offsets) {
  for (uint16_t offset : offsets) InbAt(base, offset);
}

// Writes the interrupt-enable register once without the transmitter bit and once as it was,
// so that a cause still pending makes a fresh edge for the edge-triggered controller.
void PulseInterruptEnable(uint16_t base) {
  const uint8_t ier = InbAt(base, kIer);
  OutbAt(base, kIer, ier & ~kIerThri);
  OutbAt(base, kIer, ier);
}

uint16_t Advance(uint16_t index, uint16_t size) {
  ++index;
  return index == size ? 0 : index;
}

// The polls of the foreground run with interrupts on: the machine moves on meanwhile and the
// handler runs.
void WaitAMoment() { platform::WaitForMachine(); }

void HandleLineStatus(uint16_t base) {
  InbAt(base, kLsr);
  PulseInterruptEnable(base);
}

void HandleReceived(UartPortRecord& p, uint16_t base) {
  const uint8_t byte = InbAt(base, kRbr);
  ClearFlags(p, kReceiveEmpty);
  if (HasFlag(p, kReceiveFull)) {
    SetFlags(p, kReceiveLost);
  } else {
    p.ReceiveHead = Advance(p.ReceiveHead, p.ReceiveSize);
    p.ReceiveBuffer[p.ReceiveHead] = byte;
    if (p.ReceiveHead == p.ReceiveTail) SetFlags(p, kReceiveFull);
  }
  PulseInterruptEnable(base);
}

[[gnu::always_inline]] inline void HandleModemStatus(UartPortRecord& p, uint16_t base) {
  InbAt(base, kMsr);
  const uint8_t ier = InbAt(base, kIer);
  OutbAt(base, kIer, HasFlag(p, kTransmitEmpty) ? (ier & ~kIerThri) : (ier | kIerThri));
}

void HandleTransmitterEmpty(UartPortRecord& p, uint16_t base) {
  if (!HasFlag(p, kTransmitEmpty)) {
    p.TransmitTail = Advance(p.TransmitTail, p.TransmitSize);
    OutbAt(base, kThr, p.TransmitBuffer[p.TransmitTail]);
    if (p.TransmitTail == p.TransmitHead) SetFlags(p, kTransmitEmpty);
  }
  ClearFlags(p, kTransmitFull);
  HandleModemStatus(p, base);
}

bool OtherOpenPortOnIrq(uint8_t port, uint8_t irq) {
  for (uint8_t other = 1; other <= 4; ++other)
    if (other != port && PortOf(other).Open && UartDriver.PortIrq[other - 1] == irq) return true;
  return false;
}

}  // namespace

uint16_t UartDivisor(uint32_t speed) {
  if (speed < 300) speed = 300;
  if (speed > 115200) speed = 115200;
  // 115200 / speed to the nearest whole number, halves upwards.
  return static_cast<uint16_t>((2u * 115200u + speed) / (2u * speed));
}

uint8_t UartLineControl(uint8_t dataBits, char parity, uint8_t stopBits) {
  uint8_t parityBits = 0x00;
  switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'E': parityBits = kLcrParity | kLcrEvenParity; break;
    case 'O': parityBits = kLcrParity; break;
    case 'M': parityBits = kLcrParity | kLcrStickParity; break;                   // odd and stuck: always 1
    case 'S': parityBits = kLcrParity | kLcrEvenParity | kLcrStickParity; break;  // always 0
    default: parityBits = 0x00; break;
  }
  const uint8_t stop = stopBits == 2 ? kLcrTwoStops : 0x00;
  const uint8_t data = dataBits >= 5 && dataBits <= 8 ? static_cast<uint8_t>(dataBits - 5) : kLcrWordLength;
  return static_cast<uint8_t>(parityBits + stop + data);
}

void UartReset() {
  UartDriverRecord& d = UartDriver;
  for (int i = 0; i < 4; ++i) {
    d.PortBase[i] = 0;
    d.PortIrq[i] = 0;
    UartPortRecord& p = d.Ports[i];
    delete[] p.ReceiveBuffer;
    delete[] p.TransmitBuffer;
    p.ReceiveBuffer = p.TransmitBuffer = nullptr;
    p.Open = false;
    p.ReceiveSize = p.TransmitSize = 0;
    p.ReceiveHead = p.ReceiveTail = p.TransmitHead = p.TransmitTail = 0;
    p.Status.store(kReceiveEmpty | kTransmitEmpty);
  }
  d.SavedInterruptEnable = 0;
  d.SlaveFlag = d.SlaveHandlerFlag = false;
  for (auto& v : d.SavedVector) v = nullptr;
}

bool UartOpen(uint8_t port, uint16_t receiveSize, uint16_t transmitSize) {
  UartDriver.SlaveFlag = false;
  UartDriver.SlaveHandlerFlag = false;
  if (!ValidPort(port) || PortOf(port).Open) return false;
  // A table entry never filled names no hardware; buffers of no size hold nothing.
  if (BaseOf(port) == 0 || receiveSize == 0 || transmitSize == 0) return false;
  const uint16_t base = BaseOf(port);
  UartPortRecord& p = PortOf(port);

  DisableInterrupts();
  UartDriver.SavedInterruptEnable = InbAt(base, kIer);
  OutbAt(base, kIer, kEnabled);
  // Nothing answers at an address without a chip: the register does not keep what was written.
  if (InbAt(base, kIer) != kEnabled) {
    EnableInterrupts();
    return false;
  }
  // FIFOs left on by an earlier program would report identification values the handler does
  // not know; this driver works the chip byte by byte.
  OutbAt(base, kFcr, 0x00);
  Discard(base, {kMsr, kLsr, kRbr, kIir});

  const uint8_t irq = UartDriver.PortIrq[port - 1];
  const uint8_t vector = VectorOf(irq);
  // Hooked once: a second port on the same line finds the handler already in place.
  const bool install = platform::GetVector(vector) != UartInterruptHandler;
  if (irq >= 8) {
    UartDriver.SlaveFlag = true;
    UartDriver.SlaveHandlerFlag = true;
    if (install) {
      UartDriver.SavedVector[irq & 15] = platform::GetVector(vector);
      platform::SetVector(vector, UartInterruptHandler);
      Outb(kMasterMask, Inb(kMasterMask) & ~(1 << kCascadeIrq));
      Outb(kSlaveMask, Inb(kSlaveMask) & ~(1 << (irq - 8)));
    }
  } else if (install) {
    UartDriver.SavedVector[irq] = platform::GetVector(vector);
    platform::SetVector(vector, UartInterruptHandler);
    Outb(kMasterMask, Inb(kMasterMask) & ~(1 << irq));
  }

  OutbAt(base, kMcr, kModemControl);

  p.ReceiveSize = receiveSize;
  p.TransmitSize = transmitSize;
  p.ReceiveBuffer = new uint8_t[receiveSize];
  p.TransmitBuffer = new uint8_t[transmitSize];
  p.Open = true;
  EnableInterrupts();
  return true;
}

void UartSetLine(uint8_t port, uint32_t speed, uint8_t dataBits, char parity, uint8_t stopBits) {
  if (!OpenPortNumber(port)) return;
  const uint16_t base = BaseOf(port);
  DisableInterrupts();
  const uint16_t divisor = UartDivisor(speed);
  const uint8_t lineControl = UartLineControl(dataBits, parity, stopBits);
  Discard(base, {kLsr, kRbr});
  OutbAt(base, kLcr, lineControl);
  OutbAt(base, kLcr, InbAt(base, kLcr) | kLcrDlab);
  OutbAt(base, kDll, static_cast<uint8_t>(divisor & 0xFF));
  OutbAt(base, kDlm, static_cast<uint8_t>(divisor >> 8));
  OutbAt(base, kLcr, InbAt(base, kLcr) & ~kLcrDlab);
  Discard(base, {kMsr, kLsr, kRbr, kIir});
  OutbAt(base, kMcr, kModemControl);
  UartClearBuffers(port, Buffers::Both);
  Outb(kMasterCommand, kEoi);
  if (UartDriver.SlaveFlag) Outb(kSlaveCommand, kEoi);
  EnableInterrupts();
}

void UartClearBuffers(uint8_t port, Buffers which) {
  if (!OpenPortNumber(port)) return;
  const uint16_t base = BaseOf(port);
  UartPortRecord& p = PortOf(port);
  // Called inside UartSetLine's own interrupt-disabled section: the flag is put back as found.
  const bool wasEnabled = platform::InterruptsEnabled();
  DisableInterrupts();
  if (which != Buffers::Output) {
    p.ReceiveHead = p.ReceiveTail = 0;
    ClearFlags(p, kReceiveFull | kReceiveLost);
    SetFlags(p, kReceiveEmpty);
    Discard(base, {kMsr, kLsr, kRbr, kIir});
  }
  if (which != Buffers::Input) {
    p.TransmitHead = p.TransmitTail = 0;
    ClearFlags(p, kTransmitFull);
    SetFlags(p, kTransmitEmpty);
    Discard(base, {kIir, kMsr, kLsr});
  }
  if (wasEnabled) EnableInterrupts();
}

bool UartByteWaiting(uint8_t port) { return OpenPortNumber(port) && !HasFlag(PortOf(port), kReceiveEmpty); }

uint8_t UartReadByte(uint8_t port) {
  if (!OpenPortNumber(port)) return 0;
  UartPortRecord& p = PortOf(port);
  DisableInterrupts();
  if (HasFlag(p, kReceiveEmpty)) {
    EnableInterrupts();
    return 0;
  }
  p.ReceiveTail = Advance(p.ReceiveTail, p.ReceiveSize);
  const uint8_t byte = p.ReceiveBuffer[p.ReceiveTail];
  ClearFlags(p, kReceiveFull | kReceiveLost);
  if (p.ReceiveTail == p.ReceiveHead) SetFlags(p, kReceiveEmpty);
  EnableInterrupts();
  return byte;
}

void UartWriteByte(uint8_t port, uint8_t byte) {
  if (!OpenPortNumber(port)) return;
  const uint16_t base = BaseOf(port);
  UartPortRecord& p = PortOf(port);
  while (HasFlag(p, kTransmitFull)) WaitAMoment();
  DisableInterrupts();
  p.TransmitHead = Advance(p.TransmitHead, p.TransmitSize);
  p.TransmitBuffer[p.TransmitHead] = byte;
  if (p.TransmitHead == p.TransmitTail) SetFlags(p, kTransmitFull);
  ClearFlags(p, kTransmitEmpty);
  OutbAt(base, kIer, InbAt(base, kIer) | kIerThri);
  EnableInterrupts();
}

void UartDrain(uint8_t port) {
  if (!OpenPortNumber(port)) return;
  const uint16_t base = BaseOf(port);
  UartPortRecord& p = PortOf(port);
  while (!HasFlag(p, kTransmitEmpty) || (InbAt(base, kIer) & kIerThri) != 0) WaitAMoment();
}

bool UartCtsLow(uint8_t port) { return ValidPort(port) && (InbAt(BaseOf(port), kMsr) & kMsrCts) == 0; }

bool UartTransmitterBusy(uint8_t port) {
  return ValidPort(port) && (InbAt(BaseOf(port), kLsr) & kLsrThre) == 0;
}

bool UartCarrier(uint8_t port) { return ValidPort(port) && (InbAt(BaseOf(port), kMsr) & kMsrDcd) != 0; }

void UartClose(uint8_t port) {
  if (!OpenPortNumber(port)) return;
  const uint16_t base = BaseOf(port);
  UartPortRecord& p = PortOf(port);
  DisableInterrupts();
  OutbAt(base, kIer, UartDriver.SavedInterruptEnable);
  p.Open = false;
  const uint8_t irq = UartDriver.PortIrq[port - 1];
  if (!OtherOpenPortOnIrq(port, irq)) {
    if (irq >= 8) {
      Outb(kSlaveMask, Inb(kSlaveMask) | (1 << (irq - 8)));
    } else {
      Outb(kMasterMask, Inb(kMasterMask) | (1 << irq));
    }
    const uint8_t vector = VectorOf(irq);
    if (platform::GetVector(vector) == UartInterruptHandler && UartDriver.SavedVector[irq & 15] != nullptr)
      platform::SetVector(vector, UartDriver.SavedVector[irq & 15]);
  }
  Discard(base, {kMsr, kLsr, kRbr, kIir});
  delete[] p.ReceiveBuffer;
  delete[] p.TransmitBuffer;
  p.ReceiveBuffer = p.TransmitBuffer = nullptr;
  EnableInterrupts();
  // The modem control register is left alone: DTR and RTS stay on for the host.
}

void UartCloseAll() {
  for (uint8_t port = 1; port <= 4; ++port) UartClose(port);
}

void UartInterruptHandler() {
  // Port by port from COM1; after each cause handled, from COM1 again, until none is pending.
  // Ports after the last open one are never asked (none opens or closes meanwhile).
  uint8_t last = 4;
  while (last > 1 && !PortOf(last).Open) --last;
  for (uint8_t port = 1; port <= last;) {
    UartPortRecord& p = PortOf(port);
    const uint16_t base = BaseOf(port);
    const uint8_t id = p.Open ? InbAt(base, kIir) : kIirNoInt;
    if (id & kIirNoInt) {
      ++port;
      continue;
    }
    // A chip with FIFOs on sets the upper bits and reports a receive timeout as 0Ch: without
    // them it is one of the four causes below, so that no value is rescanned for ever.
    switch (id & kIirCause8250) {
      case kIirRlsi: HandleLineStatus(base); break;
      case kIirRdi: HandleReceived(p, base); break;
      case kIirThri: HandleTransmitterEmpty(p, base); break;
      default: HandleModemStatus(p, base); break;
    }
    port = 1;
  }
  Outb(kMasterCommand, kEoi);
  if (UartDriver.SlaveHandlerFlag) Outb(kSlaveCommand, kEoi);
}

}  // namespace serial

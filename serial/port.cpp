/*
 * Sends each serial port operation either to the FOSSIL driver, as an emulated interrupt call, or
 * to the internal UART driver, as PortLayer.PortDriver says at that moment. The driver is
 * therefore chosen, and for the internal one the port table set, before OpenPort. Opening also
 * watches a descriptor and hooks the program's waits, so that input ends a wait and output leaves
 * before it.
 */
#include "serial/port.h"

#include "platform/pc/board.h"
#include "platform/pc/fossil.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "serial/uart.h"

namespace serial {

PortLayerState PortLayer;

namespace {

bool portUsed = false;  // a port was opened: the wait hook has work
// Looks for a byte since the machine was last serviced. The machine takes in what the line
// brought when the program waits; a wait loop that never gives its time slice away has it
// taken in every so many looks, and one that gives it away more often needs no look of its own.
unsigned looksSinceService = 0;
constexpr unsigned kLooksBetweenServices = 128;
int watchedDescriptor = -1;

bool Fossil() { return PortLayer.PortDriver == 0; }

// Passes the function in AH, its parameter in AL and the port in DX; the result is the registers
// as the driver left them.
platform::Registers CallFossil(uint8_t function, uint8_t al = 0) {
  platform::Registers r;
  r.SetAh(function);
  r.SetAl(al);
  r.dx = PortLayer.FossilPort;
  platform::FossilInterrupt(r);
  return r;
}

// Keeps at most one descriptor watched: the old one is dropped first, and -1 only stops watching.
void Watch(int fd) {
  if (watchedDescriptor >= 0) platform::UnwatchDescriptor(watchedDescriptor);
  watchedDescriptor = fd;
  if (fd >= 0) platform::WatchDescriptor(fd);
}

// Before the program waits: the caller's output leaves, and bytes that came meanwhile wake the
// wait at once.
void BeforeWaitHook() {
  if (!portUsed) return;
  if (Fossil()) {
    platform::FlushFossil();
    return;
  }
  platform::ServiceMachine();
  looksSinceService = 0;
  if (UartByteWaiting(PortLayer.PortNumber)) platform::WakeNextWait();
}

void HookWaits() {
  // Stays set across ResetPortLayer, which clears only portUsed: the hook then does nothing until
  // the next open and is not added twice.
  static bool hooked = false;
  if (!hooked) {
    platform::AddBeforeWaitHook(BeforeWaitHook);
    hooked = true;
  }
  portUsed = true;
}

}  // namespace

// The top three bits choose the speed and the low five, 00011, mean 8N1: 9600 is 111 00011, or
// 0xE3. Unlisted speeds get the code of 19200.
uint8_t FossilSpeedCode(uint32_t speed) {
  switch (speed) {
    case 300: return 0x43;
    case 600: return 0x63;
    case 1200: return 0x83;
    case 2400: return 0xA3;
    case 4800: return 0xC3;
    case 9600: return 0xE3;
    case 19200: return 0x03;
    case 38400: return 0x23;
    case 57600: return 0x43;
    case 76800: return 0x63;
    case 115200: return 0x83;
    default: return 0x03;
  }
}

void ResetPortLayer() {
  Watch(-1);
  platform::ResetFossil();
  platform::ResetMachine();
  // This also zeroes the port table, and UartOpen refuses a base of 0, so SetPortTable must be
  // called again before an internal open.
  UartReset();
  PortLayer = PortLayerState();
  portUsed = false;
  looksSinceService = 0;
}

void SelectFossilDriver() { PortLayer.PortDriver = 0; }
void SelectInternalDriver() { PortLayer.PortDriver = 1; }

void GetDefaultPortTable(uint16_t bases[4], uint8_t irqs[4]) {
  for (int i = 0; i < 4; ++i) {
    bases[i] = platform::kComPortBase[i];
    irqs[i] = platform::kComPortIrq[i];
  }
}

// Entry 0 is COM1. The UART driver looks the base up at each call, so change the table only while
// its ports are closed.
void SetPortTable(const uint16_t bases[4], const uint8_t irqs[4]) {
  for (int i = 0; i < 4; ++i) {
    UartDriver.PortBase[i] = bases[i];
    UartDriver.PortIrq[i] = irqs[i];
  }
}

void GetPortTable(uint16_t bases[4], uint8_t irqs[4]) {
  for (int i = 0; i < 4; ++i) {
    bases[i] = UartDriver.PortBase[i];
    irqs[i] = UartDriver.PortIrq[i];
  }
}

void OpenPort(uint8_t port) {
  PortLayer.PortNumber = port;
  HookWaits();
  if (Fossil()) {
    // FOSSIL counts ports from 0: COM1 is port 0.
    PortLayer.FossilPort = static_cast<uint16_t>(port - 1);
    CallFossil(0x05);
    platform::Registers r;
    r.SetAh(0x04);
    r.bx = 0;
    r.dx = PortLayer.FossilPort;
    platform::FossilInterrupt(r);
    // A FOSSIL driver answers initialization with the signature 1954h in AX; anything else counts
    // as a failed open.
    PortLayer.PortOpenResult = r.ax == 0x1954;
    Watch(platform::FossilPollDescriptor(PortLayer.FossilPort));
    return;
  }
  // UartOpen refuses a port that is already open, so opening the same one again depends on this.
  UartCloseAll();
  PortLayer.PortOpenResult = UartOpen(port, PortLayer.ReceiveBufferSize, PortLayer.TransmitBufferSize);
  Watch(platform::MachineWakeDescriptor());
}

void SetPortSpeed(uint32_t speed) {
  if (Fossil()) {
    CallFossil(0x00, FossilSpeedCode(speed));
  } else {
    UartSetLine(PortLayer.PortNumber, speed, 8, 'N', 1);
  }
}

bool PortSendByte(uint8_t byte) {
  if (Fossil()) {
    CallFossil(0x01, byte);
    return true;
  }
  const uint8_t port = PortLayer.PortNumber;
  while (UartCtsLow(port) || UartTransmitterBusy(port)) {
    // Carrier is checked only while waiting, so a hung-up caller cannot hold the loop; a byte that
    // need not wait is queued without the check.
    if (!PortCarrier()) return false;
    platform::WaitForMachine();
  }
  UartWriteByte(port, byte);
  return true;
}

uint8_t PortReceiveByte() {
  if (!Fossil()) return UartReadByte(PortLayer.PortNumber);
  // Function 02h waits for a byte, so status bit 0 is checked first. The 0 for "nothing there"
  // looks like a received zero byte; PortByteWaiting tells them apart.
  if ((CallFossil(0x03).Ah() & 0x01) == 0) return 0;
  return CallFossil(0x02).Al();
}

bool PortByteWaiting() {
  if (Fossil()) return (CallFossil(0x03).Ah() & 0x01) != 0;
  // Only looks that find nothing are counted; the 128th in a row without service lets the machine
  // take in input.
  if (!UartByteWaiting(PortLayer.PortNumber) && ++looksSinceService >= kLooksBetweenServices) {
    looksSinceService = 0;
    if (platform::MachineHasInput()) platform::ServiceMachine();
  }
  // Asked again because servicing the machine may just have brought a byte in.
  return UartByteWaiting(PortLayer.PortNumber);
}

bool PortCarrier() {
  if (Fossil()) return (CallFossil(0x03).Al() & 0x80) != 0;
  return UartCarrier(PortLayer.PortNumber);
}

void PortDrain() {
  if (Fossil()) {
    CallFossil(0x08);
    return;
  }
  UartDrain(PortLayer.PortNumber);
}

void PortClose(uint8_t port) {
  // The FOSSIL branch closes the port last opened, whatever number is passed.
  if (Fossil()) {
    CallFossil(0x05);
  } else {
    UartClose(port);
  }
  Watch(-1);
}

}  // namespace serial

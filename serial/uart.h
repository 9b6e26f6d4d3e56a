#pragma once
// The module's own interrupt-driven driver for COM1 .. COM4: programs an 8250-family UART
// through its registers, hooks the port's IRQ and keeps a receive and a transmit ring buffer.
#include <atomic>
#include <cstdint>

#include "platform/pc/machine.h"

namespace serial {

enum class Buffers { Input, Output, Both };

// Status flags of a port.
constexpr uint8_t kReceiveEmpty = 0x01;
constexpr uint8_t kReceiveFull = 0x02;
constexpr uint8_t kTransmitEmpty = 0x04;
constexpr uint8_t kTransmitFull = 0x08;
constexpr uint8_t kReceiveLost = 0x10;

struct UartPortRecord {
  bool Open = false;
  uint8_t* ReceiveBuffer = nullptr;
  uint16_t ReceiveSize = 0;
  uint16_t ReceiveHead = 0, ReceiveTail = 0;
  uint8_t* TransmitBuffer = nullptr;
  uint16_t TransmitSize = 0;
  uint16_t TransmitHead = 0, TransmitTail = 0;
  // Shared with the interrupt handler; the foreground reads it in its waits with interrupts on.
  std::atomic<uint8_t> Status{kReceiveEmpty | kTransmitEmpty};
};

struct UartDriverRecord {
  uint16_t PortBase[4] = {};
  uint8_t PortIrq[4] = {};
  uint8_t SavedInterruptEnable = 0;
  bool SlaveFlag = false;
  bool SlaveHandlerFlag = false;
  platform::InterruptHandler SavedVector[16] = {};
  UartPortRecord Ports[4];
};
extern UartDriverRecord UartDriver;

// The divisor latch value for a speed (clamped to 300 .. 115200).
uint16_t UartDivisor(uint32_t speed);
// The line control value for data bits, parity letter and stop bits.
uint8_t UartLineControl(uint8_t dataBits, char parity, uint8_t stopBits);

void UartReset();
bool UartOpen(uint8_t port, uint16_t receiveSize, uint16_t transmitSize);
void UartSetLine(uint8_t port, uint32_t speed, uint8_t dataBits, char parity, uint8_t stopBits);
void UartClearBuffers(uint8_t port, Buffers which);
bool UartByteWaiting(uint8_t port);
uint8_t UartReadByte(uint8_t port);
void UartWriteByte(uint8_t port, uint8_t byte);
void UartDrain(uint8_t port);
bool UartCtsLow(uint8_t port);
bool UartTransmitterBusy(uint8_t port);
bool UartCarrier(uint8_t port);
void UartClose(uint8_t port);
void UartCloseAll();

void UartInterruptHandler();

}  // namespace serial

#pragma once
// The 8250-family UART's registers and bits as its datasheet numbers them: the chip's model and
// the driver that programs it read the same names.
#include <cstdint>

namespace platform::uart8250 {

// Register offsets from the port's base. The divisor latch (DLL, DLM) takes the place of the
// data and interrupt-enable registers while LCR's DLAB bit is set.
constexpr uint16_t kRbr = 0, kThr = 0, kDll = 0;
constexpr uint16_t kIer = 1, kDlm = 1;
constexpr uint16_t kIir = 2, kFcr = 2;  // identification when read, FIFO control when written
constexpr uint16_t kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;

// Interrupt enable.
constexpr uint8_t kIerRdi = 0x01;   // received data available
constexpr uint8_t kIerThri = 0x02;  // transmitter holding register empty
constexpr uint8_t kIerRlsi = 0x04;  // receiver line status
constexpr uint8_t kIerMsi = 0x08;   // modem status
constexpr uint8_t kIerAll = 0x0F;

// Interrupt identification: bit 0 clear while a cause is pending, the cause in bits 1 to 3,
// both FIFO bits set while the FIFOs are on.
constexpr uint8_t kIirNoInt = 0x01;
constexpr uint8_t kIirCause = 0x0E;
constexpr uint8_t kIirCause8250 = 0x06;  // the 8250's own cause bits: the 16550 adds bit 3
constexpr uint8_t kIirMsi = 0x00, kIirThri = 0x02, kIirRdi = 0x04, kIirRlsi = 0x06;
constexpr uint8_t kIirTimeout = 0x0C;  // received data below the trigger level, line quiet
constexpr uint8_t kIirFifos = 0xC0;

// FIFO control.
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearReceive = 0x02;
constexpr uint8_t kFcrClearTransmit = 0x04;
constexpr int kFcrTriggerShift = 6;  // the receive trigger level in bits 6 and 7

// Line control.
constexpr uint8_t kLcrWordLength = 0x03;  // data bits - 5
constexpr uint8_t kLcrTwoStops = 0x04;
constexpr uint8_t kLcrParity = 0x08;  // a parity bit is sent
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrStickParity = 0x20;
constexpr uint8_t kLcrDlab = 0x80;

// Modem control.
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;  // gates the interrupt output onto the bus
constexpr uint8_t kMcrLoop = 0x10;
constexpr uint8_t kMcrAll = 0x1F;

// Line status.
constexpr uint8_t kLsrDr = 0x01;  // data ready
constexpr uint8_t kLsrOe = 0x02;  // overrun
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;  // holding and shift register both empty

// Modem status: the inputs in the high nibble, their changes in the low one.
constexpr uint8_t kMsrDcts = 0x01;
constexpr uint8_t kMsrDdsr = 0x02;
constexpr uint8_t kMsrTeri = 0x04;  // ring indicator's trailing edge
constexpr uint8_t kMsrDdcd = 0x08;
constexpr uint8_t kMsrDeltas = 0x0F;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kMsrInputs = 0xF0;

}  // namespace platform::uart8250

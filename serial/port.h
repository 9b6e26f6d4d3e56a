#pragma once
// The port layer: the operations the door layer uses on the caller's serial port, dispatched
// to the FOSSIL driver or to the module's own UART driver.
#include <cstdint>

namespace serial {

struct PortLayerState {
  uint8_t PortDriver = 1;  // 0 FOSSIL, 1 internal UART driver
  uint8_t PortNumber = 1;
  uint16_t FossilPort = 0;
  bool PortOpenResult = false;
  uint16_t ReceiveBufferSize = 2048;
  uint16_t TransmitBufferSize = 2048;
};
extern PortLayerState PortLayer;

// The FOSSIL function 00h parameter byte for a speed: 8 data bits, no parity, 1 stop bit.
uint8_t FossilSpeedCode(uint32_t speed);

void ResetPortLayer();  // program start: start values, the internal driver reset
void SelectFossilDriver();
void SelectInternalDriver();
void GetDefaultPortTable(uint16_t bases[4], uint8_t irqs[4]);  // the PC's COM table
void SetPortTable(const uint16_t bases[4], const uint8_t irqs[4]);
// The internal driver's table as SetPortTable left it: where it looks for each port's chip
// (all 0 until then).
void GetPortTable(uint16_t bases[4], uint8_t irqs[4]);
void OpenPort(uint8_t port);
void SetPortSpeed(uint32_t speed);
// False when the carrier went while the byte waited for clear-to-send or a free transmitter:
// the byte is not sent, and the caller ends the visit.
[[nodiscard]] bool PortSendByte(uint8_t byte);
uint8_t PortReceiveByte();
bool PortByteWaiting();
bool PortCarrier();
void PortDrain();
void PortClose(uint8_t port);

}  // namespace serial

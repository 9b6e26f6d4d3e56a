#include "serial/port.h"

#include <memory>

#include "platform/line.h"
#include "platform/pc.h"

namespace serial {

PortLayerState PortLayer;

namespace {
std::unique_ptr<platform::Line> line;
uint16_t portBase[4] = {};
uint8_t portIrq[4] = {};

void CloseLine() {
  if (!line) return;
  platform::UnwatchDescriptor(line->PollDescriptor());
  line->Close();
  line.reset();
}
}  // namespace

void ResetPortLayer() {
  CloseLine();
  PortLayer = PortLayerState();
  for (int i = 0; i < 4; ++i) {
    portBase[i] = 0;
    portIrq[i] = 0;
  }
}

void SelectFossilDriver() { PortLayer.PortDriver = 0; }
void SelectInternalDriver() { PortLayer.PortDriver = 1; }

void GetDefaultPortTable(uint16_t bases[4], uint8_t irqs[4]) {
  for (int i = 0; i < 4; ++i) {
    bases[i] = DefaultPortBase[i];
    irqs[i] = DefaultPortIrq[i];
  }
}

void SetPortTable(const uint16_t bases[4], const uint8_t irqs[4]) {
  for (int i = 0; i < 4; ++i) {
    portBase[i] = bases[i];
    portIrq[i] = irqs[i];
  }
}

void OpenPort(uint8_t port) {
  PortLayer.PortNumber = port;
  PortLayer.FossilPort = static_cast<uint16_t>(port - 1);
  CloseLine();
  line = port >= 1 && port <= 4 ? platform::OpenComLine(port) : nullptr;
  PortLayer.PortOpenResult = line != nullptr;
  if (line) {
    platform::WatchDescriptor(line->PollDescriptor());
    static bool hooked = false;
    if (!hooked) {
      platform::AddBeforeWaitHook([] {
        if (line) line->Flush();
      });
      hooked = true;
    }
  }
}

void SetPortSpeed(uint32_t speed) {
  if (line) line->SetSpeed(speed);
}

void PortSendByte(uint8_t byte) {
  if (line) line->Send(&byte, 1);
}

uint8_t PortReceiveByte() {
  uint8_t byte = 0;
  if (line && line->Receive(&byte, 1) == 1) return byte;
  return 0;
}

bool PortByteWaiting() { return line && line->ByteWaiting(); }

bool PortCarrier() { return line && line->Carrier(); }

void PortDrain() {
  if (line) line->Drain();
}

void PortClose(uint8_t port) {
  (void)port;
  CloseLine();
}

}  // namespace serial

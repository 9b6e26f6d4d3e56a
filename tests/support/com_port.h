#pragma once
// A COM port opened from the default COM table as the door's start-up opens it: with the
// internal driver the board has the chip in place before the port opens.
#include <cstdint>

#include "platform/pc/board.h"
#include "serial/port.h"

namespace testsupport {

inline void OpenDefaultComPort(uint8_t port, bool fossil, uint32_t speed) {
  serial::SetPortTable(platform::kComPortBase, platform::kComPortIrq);
  if (fossil) {
    serial::SelectFossilDriver();
  } else {
    serial::SelectInternalDriver();
    platform::FitComPort(port, platform::kComPortBase[port - 1], platform::kComPortIrq[port - 1]);
  }
  serial::OpenPort(port);
  serial::SetPortSpeed(speed);
}

}  // namespace testsupport

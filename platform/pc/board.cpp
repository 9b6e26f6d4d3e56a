/*
 * Remembers by port which chip base was fitted with a line, so that draining and unplugging reach
 * that chip and repeated fitting does nothing.
 */
#include "platform/pc/board.h"

#include <utility>

#include "platform/pc/line.h"
#include "platform/pc/machine.h"

namespace platform {

namespace {

uint16_t fitted[4] = {};  // per port, the base of the chip with its line in; 0: none

bool ValidPort(int port) { return port >= 1 && port <= 4; }

}  // namespace

void FitComPort(int port, uint16_t base, uint8_t irq) {
  if (!ValidPort(port) || base == 0 || fitted[port - 1] != 0) return;
  if (auto line = OpenComLine(port)) {
    InstallUart(base, irq, std::move(line));
    fitted[port - 1] = base;
  }
}

void DrainComLine(int port) {
  if (ValidPort(port) && fitted[port - 1] != 0) DrainUartLine(fitted[port - 1]);
}

void UnplugComLine(int port) {
  if (!ValidPort(port) || fitted[port - 1] == 0) return;
  DisconnectUartLine(fitted[port - 1]);
  // Frees the port for another FitComPort, whose InstallUart replaces a chip left at the same
  // base.
  fitted[port - 1] = 0;
}

void ResetBoard() {
  // Forgets the bases only; ResetMachine, which calls this, closes the lines itself.
  for (uint16_t& base : fitted) base = 0;
}

}  // namespace platform

#pragma once
// The PC's COM ports as the board has them: the one table of where COM1 .. COM4 sit, and the
// chips put in before any driver runs, each with the line the machine's start-up plugged in for
// its port. A driver finds a chip where the board put one, or nothing.
#include <cstdint>

namespace platform {

// COM1 .. COM4: I/O base and interrupt line, as a PC's BIOS finds them.
constexpr uint16_t kComPortBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t kComPortIrq[4] = {4, 3, 4, 3};

// Puts COM<port>'s chip on the board at base, its interrupt output wired to irq, with the
// port's line in it. A base of 0, or a line that cannot be opened, is a port this PC does not
// have: no chip. A port already fitted stays as it is until its line is unplugged.
void FitComPort(int port, uint16_t base, uint8_t irq);
// What the port's chip sent reaches its line, and the line delivers it (bounded).
void DrainComLine(int port);
// The port's line is drained and taken out; the chip stays, with nothing connected.
void UnplugComLine(int port);
// Power-on: no port fitted (the machine's reset takes the chips out).
void ResetBoard();

}  // namespace platform

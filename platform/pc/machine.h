#pragma once
// The emulated PC that the UART driver programs: the I/O port space, the interrupt flag, the
// interrupt vector table, a pair of 8259 interrupt controllers (master at 20h/21h, slave at
// A0h/A1h on the master's IRQ 2) and 8250 UARTs at the bases the node's configuration gives.
//
// Interrupt handlers run as on the PC: whenever a UART raises its line, the controller passes
// it and interrupts are enabled, at the next instruction boundary the emulation has: a port
// access, an sti, a spin in one of the driver's waits (WaitForMachine), or the machine being
// serviced before the program waits. Everything runs on the program's own thread; what a line
// receives meanwhile stays in the line until the machine is serviced or spun, as a modem holds
// it back until the UART can take it. Between DisableInterrupts and EnableInterrupts no handler
// runs.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pc/line.h"

namespace platform {

using InterruptHandler = void (*)();  // a far address in the vector table; null is 0000:0000

uint8_t Inb(uint16_t port);
void Outb(uint16_t port, uint8_t value);
void DisableInterrupts();  // cli
void EnableInterrupts();   // sti
bool InterruptsEnabled();  // the interrupt flag, as pushf shows it
InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);

// A port access as the bus saw it: what a driver did, in order.
struct PortAccess {
  bool write = false;
  uint16_t port = 0;
  uint8_t value = 0;
  bool operator==(const PortAccess&) const = default;
};
// Every Inb and Outb from now on is appended to log; null stops the record.
void RecordPortAccesses(std::vector<PortAccess>* log);

// The handler the BIOS leaves on the hardware interrupt vectors: it acknowledges and returns.
void BiosIrqHandler();

// Puts a UART at base, its interrupt output wired to irq, its line side on line (null: nothing
// connected, no carrier). A UART already there is replaced and its line closed.
void InstallUart(uint16_t base, uint8_t irq, std::unique_ptr<Line> line, bool withFifo = false);
// Waits until what the UART has sent reached the line, then drains the line (bounded).
void DrainUartLine(uint16_t base);
// Drains and closes the UART's line; the chip stays, with nothing connected.
void DisconnectUartLine(uint16_t base);

// Called before the program waits: queued output leaves, what the lines have is taken into the
// UARTs with their interrupts, the modem lines are looked at, and the wake descriptor re-armed.
void ServiceMachine();
// The processor spinning in a wait loop: the machine moves on as ServiceMachine does, and when
// nothing has changed the thread sleeps until the transmitter's next byte is due (or briefly).
void WaitForMachine();
// Readable when a line the UARTs can take bytes from has some; an idle wait watches it. A line
// read dry is looked at again only after a wait (IdleWait, PauseFor), a spin, or
// MachineHasInput finding the descriptor ready.
int MachineWakeDescriptor();
// Whether that descriptor is readable now.
bool MachineHasInput();

// Power-on state: no UARTs (their lines closed), nothing on the board, vector table and
// controllers as the BIOS leaves them, interrupts enabled.
void ResetMachine();

// Counts for benchmarks: interrupts taken since ResetMachine.
uint64_t InterruptsTaken();

}  // namespace platform

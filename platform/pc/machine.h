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
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"

namespace platform {

using InterruptHandler = void (*)();  // a far address in the vector table; null is 0000:0000

inline uint8_t Inb(uint16_t port);
inline void Outb(uint16_t port, uint8_t value);
inline void DisableInterrupts();  // cli
inline void EnableInterrupts();   // sti
inline bool InterruptsEnabled();  // the interrupt flag, as pushf shows it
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
// Whether the lines plugged in (the FOSSIL driver's too) wake an idle wait by themselves
// whenever they need the machine: a hang-up shows on each one's descriptor and none holds
// output waiting for room. Otherwise a wait must end now and then to look at them.
bool LinesWakeTheMachine();

// Power-on state: no UARTs (their lines closed), nothing on the board, vector table and
// controllers as the BIOS leaves them, interrupts enabled.
void ResetMachine();

// Counts for benchmarks: interrupts taken since ResetMachine.
uint64_t InterruptsTaken();

// The processor's interrupt flag, and whether it is running a handler: cli and sti set it
// inline in the driver's code.
struct Processor {
  bool interruptsEnabled = true;
  bool inHandler = false;
};
extern Processor processor;

// The chip the program talks to, while an access to it needs nothing but the chip itself (no
// record of the accesses, no paced transmitter moving, no other chip or controller on its
// addresses): Inb and Outb go to its registers here, inline in the driver's code. Writes go
// there only while no interrupt can follow one (interrupts off, or a handler running), and
// not on a paced line. The machine keeps this; a null chip sends the access the full way.
//
// The controllers hear of what a direct access did to the chip's interrupt output when the
// machine next looks at them (an sti, a handler's return, any access the full way, a service),
// not at every access: the output as it is then, and whether it was low at the end of some
// access before, so that a drop and a rise in between still make a fresh edge. Reads only ever
// clear causes, so only a write can raise the output after a drop: the output is looked at
// before each direct write.
struct DirectChip {
  Uart8250* reads = nullptr;
  Uart8250* writes = nullptr;
  Uart8250* writable = nullptr;  // the chip writes go to while no interrupt can follow one
  uint16_t base = 0;
  Pic8259* master = nullptr;  // the master controller, once the machine is made
  bool lowSeen = false;       // the chip's output was low before a direct write since the controllers looked
};
extern DirectChip directChip;

// The full way of a port access, what follows a direct write to the holding register, and sti.
uint8_t ReadPortFully(uint16_t port);
void WritePortFully(uint16_t port, uint8_t value);
void WriteMasterPort(uint16_t port, uint8_t value);  // 20h or 21h: a handler's end of interrupt
void DirectChipTransmitted();
void TakeInterruptsAfterSti();

[[gnu::always_inline]] inline uint8_t Inb(uint16_t port) {
  Uart8250* chip = directChip.reads;
  const auto offset = static_cast<uint16_t>(port - directChip.base);
  if (chip != nullptr && offset < 8) [[likely]]
    return chip->Read(offset);
  return ReadPortFully(port);
}

// A write to the chip the program talks to directly: its interrupt output is looked at first.
[[gnu::always_inline]] inline void WriteDirectChip(Uart8250& chip, int offset, uint8_t value) {
  if (!directChip.lowSeen && !chip.IrqLine()) directChip.lowSeen = true;
  chip.Write(offset, value);
  if (offset == uart8250::kThr) DirectChipTransmitted();
}

[[gnu::always_inline]] inline void Outb(uint16_t port, uint8_t value) {
  Uart8250* chip = directChip.writes;
  const auto offset = static_cast<uint16_t>(port - directChip.base);
  // Line control may set a new speed: the full way.
  if (chip != nullptr && offset < 8 && offset != uart8250::kLcr) [[likely]] {
    WriteDirectChip(*chip, offset, value);
    return;
  }
  if (port == pic8259::kMasterCommand || port == pic8259::kMasterMask) {
    // While writes go direct nothing is recorded and no interrupt can follow one: a handler's
    // end of interrupt is the master's alone.
    if (chip != nullptr) {
      directChip.master->Write(port & 1, value);
    } else {
      WriteMasterPort(port, value);
    }
    return;
  }
  WritePortFully(port, value);
}

// Inb(base + offset) and Outb(base + offset, value) for register offset (0 .. 7) of the UART at
// base: the same accesses, with the register known where the driver's code is compiled.
[[gnu::always_inline]] inline uint8_t InbAt(uint16_t base, int offset) {
  Uart8250* chip = directChip.reads;
  if (chip != nullptr && base == directChip.base) [[likely]]
    return chip->Read(offset);
  return ReadPortFully(static_cast<uint16_t>(base + offset));
}

[[gnu::always_inline]] inline void OutbAt(uint16_t base, int offset, uint8_t value) {
  Uart8250* chip = directChip.writes;
  if (chip != nullptr && base == directChip.base && offset != uart8250::kLcr) [[likely]] {
    WriteDirectChip(*chip, offset, value);
    return;
  }
  WritePortFully(static_cast<uint16_t>(base + offset), value);
}

inline void DisableInterrupts() {
  if (processor.inHandler) return;
  processor.interruptsEnabled = false;
  directChip.writes = directChip.writable;  // no interrupt can follow a write now
}

inline void EnableInterrupts() {
  if (processor.inHandler) return;  // a handler never enables interrupts
  processor.interruptsEnabled = true;
  directChip.writes = nullptr;
  TakeInterruptsAfterSti();
}

inline bool InterruptsEnabled() { return processor.interruptsEnabled && !processor.inHandler; }

}  // namespace platform

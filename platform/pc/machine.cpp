#include "platform/pc/machine.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/pc/board.h"
#include "platform/pc/fossil.h"
#include "platform/pc/pc.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/pc/uart8250_registers.h"

namespace platform {

namespace {

using namespace pic8259;

using Steady = std::chrono::steady_clock;

// A spin with nothing due sleeps this long before it looks at the lines again (a CTS wait).
constexpr auto kSpinPause = std::chrono::microseconds(500);
// How long the end of a visit waits for a paced transmitter to put its last bytes out.
constexpr auto kShiftOutLimit = std::chrono::seconds(2);

struct UartSlot {
  uint16_t base = 0;
  uint8_t irq = 0;
  uint8_t input = 0;  // the controller input it drives: the AT sends the bus's IRQ 2 to IRQ 9
  Uart8250 chip;
  std::unique_ptr<Line> line;
  bool irqHigh = false;  // the chip's interrupt output as the controller last saw it
  bool alone = false;    // no other chip and no controller answers on its addresses
  ModemLines modem{false, false, false, false};
  bool paced = false;     // the line takes bytes at the programmed bit rate
  bool shifting = false;  // a byte is on the wire until shiftDone
  Steady::time_point shiftDone;
  int registeredFd = -1;  // the line's descriptor while it is in the wake set
  explicit UartSlot(bool fifo) : chip(fifo) {}
  int Descriptor() const { return line ? line->PollDescriptor() : -1; }
};

struct Machine {
  std::vector<std::unique_ptr<UartSlot>> uarts;
  UartSlot* recent = nullptr;  // the chip the program talked to last, when it is alone
  uint8_t highOn[16] = {};     // per controller input, the chips whose interrupt output is high
  Pic8259 master, slave;
  InterruptHandler vectors[256] = {};
  int shifting = 0;  // slots with a byte on the wire
  int wakeSet = -1;  // epoll: the lines' descriptors
  // A line read dry is looked at again only once the program has waited (its wait watches the
  // wake set) or something else saw the set ready.
  uint64_t waitsSeen = 0;
  bool lookDue = true;
  uint64_t interrupts = 0;
};

void BiosState(Machine& m) {
  for (auto& v : m.vectors) v = nullptr;
  for (int n = 0; n < 8; ++n) {
    m.vectors[kMasterVectors + n] = BiosIrqHandler;
    m.vectors[kSlaveVectors + n] = BiosIrqHandler;
  }
  // Timer, keyboard, cascade and disk enabled; the serial and printer lines masked.
  m.master = Pic8259();
  m.master.SetImr(0xB8);
  m.slave = Pic8259();
  m.slave.SetImr(0xFF);
}

Machine* NewMachine() {
  auto* m = new Machine;  // lives until the process ends
  m->wakeSet = epoll_create1(EPOLL_CLOEXEC);
  BiosState(*m);
  directChip.master = &m->master;
  return m;
}

Machine* machine = nullptr;

// Every port access comes here: made once, then a plain pointer.
inline Machine& TheMachine() {
  if (machine == nullptr) machine = NewMachine();
  return *machine;
}

std::vector<PortAccess>* accessLog = nullptr;

// Direct writes stop while an interrupt could follow one: interrupts on and no handler running.
inline void FollowInterruptFlag() { directChip.writes = InterruptsEnabled() ? nullptr : directChip.writable; }

// After anything that decides whether the chip talked to last can be accessed directly: the
// record, that chip, its pacing, a transmitter shifting.
void ReviewDirect(Machine& m) {
  UartSlot* slot = m.recent;
  const bool reads = slot != nullptr && accessLog == nullptr && m.shifting == 0;
  directChip.reads = reads ? &slot->chip : nullptr;
  directChip.base = slot != nullptr ? slot->base : 0;
  directChip.writable = reads && !slot->paced ? &slot->chip : nullptr;
  FollowInterruptFlag();
}

void Cascade(Machine& m) { m.master.SetInput(2, m.slave.Requesting() >= 0); }

// The controller's input: the chips wired to it share the line.
[[gnu::always_inline]] inline void Relevel(Machine& m, int input) {
  const bool level = m.highOn[input] != 0;
  if (input < 8) {
    m.master.SetInput(input, level);
  } else {
    m.slave.SetInput(input - 8, level);
    Cascade(m);
  }
}

[[gnu::always_inline]] inline void SetIrqHigh(Machine& m, UartSlot& slot, bool high) {
  slot.irqHigh = high;
  if (high) {
    ++m.highOn[slot.input];
  } else {
    --m.highOn[slot.input];
  }
  Relevel(m, slot.input);
}

// The controllers see a chip's interrupt output only when it changes.
inline void Reflect(Machine& m, UartSlot& slot) {
  if (!slot.chip.TakeCausesChanged()) return;
  const bool high = slot.chip.IrqLine();
  if (high != slot.irqHigh) SetIrqHigh(m, slot, high);
}

// What the program's direct accesses did to its chip reaches the controllers: first thing
// wherever the machine looks at a chip, a line or a controller's requests. A low output seen
// before a direct write is a drop in between: a rise since makes a fresh edge.
[[gnu::always_inline]] inline void Settle(Machine& m) {
  const bool lowSeen = directChip.lowSeen;
  directChip.lowSeen = false;
  UartSlot* slot = m.recent;
  if (slot == nullptr || !slot->chip.TakeCausesChanged()) return;
  const bool high = slot->chip.IrqLine();
  if (slot->irqHigh && (lowSeen || !high)) SetIrqHigh(m, *slot, false);
  if (high && !slot->irqHigh) SetIrqHigh(m, *slot, true);
}

// The controllers' command and mask ports: 20h, 21h, A0h and A1h.
constexpr bool IsControllerPort(uint16_t port) {
  return (port | (kMasterCommand ^ kSlaveMask)) == kSlaveMask;
}

bool Holds(const UartSlot& slot, uint16_t port) { return static_cast<uint16_t>(port - slot.base) < 8; }

// The first chip installed whose eight addresses hold port.
UartSlot* FindSlot(Machine& m, uint16_t port) {
  for (auto& slot : m.uarts)
    if (Holds(*slot, port)) {
      if (slot->alone && m.recent != slot.get()) {
        Settle(m);
        m.recent = slot.get();
        ReviewDirect(m);
      }
      return slot.get();
    }
  return nullptr;
}

// A program talks to one chip at a time: the one it talked to last is looked at first, when
// nothing else answers on its addresses.
inline UartSlot* RecentSlot(Machine& m, uint16_t port) {
  UartSlot* recent = m.recent;
  return recent != nullptr && Holds(*recent, port) ? recent : nullptr;
}

// After a chip came or went: which chips are alone on their addresses.
void ReviewSlots(Machine& m) {
  Settle(m);
  m.recent = nullptr;
  ReviewDirect(m);
  for (auto& slot : m.uarts) {
    slot->alone = true;
    for (int offset = 0; offset < 8; ++offset)
      if (IsControllerPort(static_cast<uint16_t>(slot->base + offset))) slot->alone = false;
    for (auto& other : m.uarts)
      if (other != slot && other->base < slot->base + 8 && slot->base < other->base + 8) slot->alone = false;
  }
}

// One interrupt: the controllers acknowledge irq and its handler runs. The handler's writes go
// straight to the chip; after it, not: interrupts are on here, and a handler cannot turn them
// off.
inline void TakeInterrupt(Machine& m, int irq) {
  m.master.Acknowledge(irq);
  int vector = kMasterVectors + irq;
  if (irq == kCascadeIrq) {
    const int slaveIrq = m.slave.Requesting();
    if (slaveIrq >= 0) m.slave.Acknowledge(slaveIrq);
    vector = kSlaveVectors + (slaveIrq >= 0 ? slaveIrq : 7);
    Cascade(m);
  }
  const InterruptHandler handler = m.vectors[vector];
  processor.inHandler = true;
  directChip.writes = directChip.writable;
  // A null vector would crash a real PC; here it acts as an empty handler that acknowledges.
  (handler != nullptr ? handler : BiosIrqHandler)();
  processor.inHandler = false;
  directChip.writes = nullptr;
  ++m.interrupts;
}

// Takes every interrupt that is deliverable now, as the processor would at an instruction
// boundary with the interrupt flag set.
[[gnu::noinline]] void TakeInterrupts(Machine& m) {
  for (;;) {
    Settle(m);
    const int irq = m.master.Requesting();
    if (irq < 0) return;
    TakeInterrupt(m, irq);
  }
}

inline void Dispatch(Machine& m) {
  if (InterruptsEnabled()) TakeInterrupts(m);
}

Steady::duration CharacterTime(const UartSlot& slot) {
  const uint32_t baud = slot.chip.Baud() == 0 ? 1 : slot.chip.Baud();
  return std::chrono::duration_cast<Steady::duration>(
      std::chrono::nanoseconds(1000000000LL * slot.chip.BitsPerCharacter() / baud));
}

// An unpaced line takes what the holding register has at once.
inline void SendHeld(UartSlot& slot) {
  uint8_t byte = 0;
  while (slot.chip.TakeTransmitted(byte))
    if (slot.line) slot.line->Send(&byte, 1);
}

// The holding register's byte goes on the wire: at once on an unpaced line, otherwise into the
// shift register for one character's time from start.
void Transmit(Machine& m, UartSlot& slot, Steady::time_point start) {
  if (!slot.paced) {
    SendHeld(slot);
    return;
  }
  uint8_t byte = 0;
  if (slot.shifting || !slot.chip.TakeTransmitted(byte)) return;
  slot.line->Send(&byte, 1);
  slot.shifting = true;
  slot.shiftDone = start + CharacterTime(slot);
  slot.chip.SetShifting(true);
  ++m.shifting;
  ReviewDirect(m);
}

// Paced transmitters whose byte has gone out take the next from the holding register.
void AdvanceTransmitters(Machine& m) {
  if (m.shifting == 0) return;
  const auto now = Steady::now();
  for (auto& slot : m.uarts) {
    if (!slot->shifting || slot->shiftDone > now) continue;
    slot->shifting = false;
    slot->chip.SetShifting(false);
    --m.shifting;
    ReviewDirect(m);
    // Back to back when the next byte was waiting; a byte written later starts when written.
    Transmit(m, *slot, now - slot->shiftDone < CharacterTime(*slot) ? slot->shiftDone : now);
    slot->line->Flush();
    Reflect(m, *slot);
  }
  Dispatch(m);
}

void ApplyModem(UartSlot& slot, const ModemLines& now) {
  if (now.cts == slot.modem.cts && now.dsr == slot.modem.dsr && now.ri == slot.modem.ri &&
      now.dcd == slot.modem.dcd)
    return;
  slot.modem = now;
  slot.chip.SetModemInputs(now.cts, now.dsr, now.ri, now.dcd);
}

// Moves what the line has into the UART as far as it takes it, interrupt by interrupt, and
// follows the modem lines; with lookAtLine false only the chip's own receive timeout moves.
// readyEvents: what the wake set showed of the line's descriptor, or -1 when it was not asked.
// Returns whether anything changed.
bool ServiceLine(Machine& m, UartSlot& slot, bool lookAtLine, int readyEvents = -1) {
  bool changed = false;
  bool received = false;
  if (lookAtLine) {
    const ModemLines before = slot.modem;
    ApplyModem(slot, readyEvents >= 0 ? slot.line->ModemWhenReady(static_cast<short>(readyEvents))
                                      : slot.line->Modem());
    changed = before.cts != slot.modem.cts || before.dsr != slot.modem.dsr || before.ri != slot.modem.ri ||
              before.dcd != slot.modem.dcd;
    Reflect(m, slot);
    Dispatch(m);
    while (slot.chip.CanReceive()) {
      // Once the bytes of the line's last read are handed over, the next round's look tells
      // whether more came: no read only to find the line empty.
      if (received && !slot.line->HoldsReceived()) break;
      uint8_t byte = 0;
      if (slot.line->Receive(&byte, 1) != 1) break;
      slot.chip.ByteArrived(byte);
      received = changed = true;
      Reflect(m, slot);
      Dispatch(m);
    }
  }
  if (!received) {
    const uint8_t id = slot.chip.Identification();
    slot.chip.ReceiveIdle();
    if (slot.chip.Identification() != id) {
      changed = true;
      Reflect(m, slot);
      Dispatch(m);
    }
  }
  return changed;
}

// The wake set watches a line while its caller is there and the UART can take a byte.
void Register(Machine& m, UartSlot& slot) {
  const int fd = slot.Descriptor();
  const int want = fd >= 0 && slot.modem.dcd && slot.chip.CanReceive() ? fd : -1;
  if (want == slot.registeredFd) return;
  epoll_event e{};
  if (slot.registeredFd >= 0) epoll_ctl(m.wakeSet, EPOLL_CTL_DEL, slot.registeredFd, &e);
  slot.registeredFd = -1;
  e.events = EPOLLIN | EPOLLRDHUP;  // a socket whose caller shut down their side shows it
  e.data.fd = want;
  if (want >= 0 && epoll_ctl(m.wakeSet, EPOLL_CTL_ADD, want, &e) == 0) slot.registeredFd = want;
}

void Unregister(Machine& m, UartSlot& slot) {
  if (slot.registeredFd < 0) return;
  epoll_event e{};
  epoll_ctl(m.wakeSet, EPOLL_CTL_DEL, slot.registeredFd, &e);
  slot.registeredFd = -1;
}

// A line in the wake set is looked at only when the set shows it ready (bytes, or a hang-up):
// one system call for all of them instead of a read and a poll each, and none for a line read
// dry since the program last waited. A line with modem lines
// of its own (a real serial port) is asked for them every time; one without a descriptor is
// in memory and costs nothing to ask.
bool ServiceAll(Machine& m) {
  Settle(m);
  bool changed = false;
  AdvanceTransmitters(m);
  epoll_event ready[8];
  int readyCount = -1;
  for (auto& slot : m.uarts) {
    if (!slot->line) continue;
    slot->line->Flush();
    bool look = slot->registeredFd < 0 || slot->paced;
    int readyEvents = -1;
    if (!look && (m.lookDue || !slot->line->ReadDry())) {
      if (readyCount < 0) readyCount = epoll_wait(m.wakeSet, ready, 8, 0);
      for (int i = 0; i < readyCount && !look; ++i)
        if (ready[i].data.fd == slot->registeredFd) {
          look = true;
          readyEvents = static_cast<int>(ready[i].events & 0xFFFF);
        }
    }
    // A caller who has hung up stays gone: nothing more to read or follow.
    if (slot->registeredFd < 0 && slot->Descriptor() >= 0 && !slot->modem.dcd && !slot->paced) look = false;
    changed |= ServiceLine(m, *slot, look, readyEvents);
  }
  return changed;
}

void SleepFor(Steady::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0) return;
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  nanosleep(&t, nullptr);
}

}  // namespace

void BiosIrqHandler() {
  Outb(kSlaveCommand, kEoi);
  Outb(kMasterCommand, kEoi);
}

Processor processor;
DirectChip directChip;

namespace {

[[gnu::noinline]] uint8_t ReadPort(uint16_t port) {
  Machine& m = TheMachine();
  Settle(m);
  UartSlot* slot = RecentSlot(m, port);
  if (slot == nullptr) {
    switch (port) {
      case kMasterCommand: return m.master.Read(0);
      case kMasterMask: return m.master.Read(1);
      case kSlaveCommand: return m.slave.Read(0);
      case kSlaveMask: return m.slave.Read(1);
      default: break;
    }
    slot = FindSlot(m, port);
    if (slot == nullptr) return 0xFF;  // nothing answers on this address
  }
  if (m.shifting != 0) AdvanceTransmitters(m);
  const uint8_t value = slot->chip.Read(port - slot->base);
  // Reading data, identification, line or modem status can clear a cause: the chip says when.
  Reflect(m, *slot);
  return value;
}

void WriteUart(Machine& m, UartSlot& slot, int offset, uint8_t value) {
  using namespace uart8250;
  const bool wasLatched = (slot.chip.LineControl() & kLcrDlab) != 0;
  if (m.shifting != 0) AdvanceTransmitters(m);
  slot.chip.Write(offset, value);
  if (offset == 0) Transmit(m, slot, slot.paced ? Steady::now() : Steady::time_point());
  // The new speed takes effect once the divisor latch is closed again.
  if (offset == kLcr && wasLatched && !(value & kLcrDlab) && slot.line && slot.chip.Baud() != 0)
    slot.line->SetSpeed(slot.chip.Baud());
  Reflect(m, slot);
}

}  // namespace

uint8_t ReadPortFully(uint16_t port) {
  const uint8_t value = ReadPort(port);
  if (accessLog != nullptr) [[unlikely]]
    accessLog->push_back(PortAccess{false, port, value});
  return value;
}

// The master's words touch no request an input drives: what the direct chip did waits for the
// dispatch.
void WriteMasterPort(uint16_t port, uint8_t value) {
  if (accessLog != nullptr) [[unlikely]]
    accessLog->push_back(PortAccess{true, port, value});
  Machine& m = TheMachine();
  m.master.Write(port & 1, value);
  Dispatch(m);
}

// The controllers first: the chip talked to last is never on their addresses (it is alone on its
// own).
void WritePortFully(uint16_t port, uint8_t value) {
  if (port == kMasterCommand || port == kMasterMask) {
    WriteMasterPort(port, value);
    return;
  }
  if (accessLog != nullptr) [[unlikely]]
    accessLog->push_back(PortAccess{true, port, value});
  Machine& m = TheMachine();
  switch (port) {
    case kSlaveCommand:
    case kSlaveMask:
      Settle(m);
      m.slave.Write(port & 1, value);
      Cascade(m);
      break;
    default: {
      Settle(m);
      UartSlot* slot = RecentSlot(m, port);
      if (slot == nullptr) slot = FindSlot(m, port);
      if (slot == nullptr) return;
      WriteUart(m, *slot, port - slot->base, value);
      break;
    }
  }
  Dispatch(m);
}

// Direct writes go only to a chip on an unpaced line: the byte is on the line at once. The
// controllers hear of the transmitter's cause at the sti or the handler's return.
void DirectChipTransmitted() { SendHeld(*machine->recent); }

void RecordPortAccesses(std::vector<PortAccess>* log) {
  accessLog = log;
  if (machine != nullptr) ReviewDirect(*machine);
}

// Interrupts are on now, and no handler runs: EnableInterrupts returns at once inside one.
void TakeInterruptsAfterSti() { TakeInterrupts(TheMachine()); }

InterruptHandler GetVector(uint8_t number) { return TheMachine().vectors[number]; }

void SetVector(uint8_t number, InterruptHandler handler) { TheMachine().vectors[number] = handler; }

void InstallUart(uint16_t base, uint8_t irq, std::unique_ptr<Line> line, bool withFifo) {
  Machine& m = TheMachine();
  Settle(m);
  auto slot = std::make_unique<UartSlot>(withFifo);
  slot->base = base;
  slot->irq = irq;
  slot->input = irq == 2 ? 9 : irq;
  slot->line = std::move(line);
  std::unique_ptr<UartSlot> old;
  for (auto& existing : m.uarts) {
    if (existing->base == base) {
      old = std::move(existing);
      existing = std::move(slot);
      break;
    }
  }
  if (slot) m.uarts.push_back(std::move(slot));
  ReviewSlots(m);
  UartSlot& installed = *FindSlot(m, base);
  if (installed.line) {
    installed.paced = installed.line->Paced();
    ReviewDirect(m);
    ApplyModem(installed, installed.line->Modem());
  }
  installed.chip.Read(uart8250::kMsr);  // the inputs as found at power-on are no change
  if (old) {
    Unregister(m, *old);
    if (old->shifting) {
      --m.shifting;
      ReviewDirect(m);
    }
    if (old->irqHigh) SetIrqHigh(m, *old, false);
    if (old->line) old->line->Close();
  }
  Reflect(m, installed);
  Register(m, installed);
}

void DrainUartLine(uint16_t base) {
  Machine& m = TheMachine();
  Settle(m);
  UartSlot* slot = FindSlot(m, base);
  if (slot == nullptr || !slot->line) return;
  const auto limit = Steady::now() + kShiftOutLimit;
  for (;;) {
    AdvanceTransmitters(m);
    if ((!slot->shifting && slot->chip.HoldingEmpty()) || Steady::now() > limit) break;
    SleepFor(slot->shifting ? slot->shiftDone - Steady::now() : Steady::duration(kSpinPause));
  }
  slot->line->Drain();
}

void DisconnectUartLine(uint16_t base) {
  Machine& m = TheMachine();
  Settle(m);
  UartSlot* slot = FindSlot(m, base);
  if (slot == nullptr || !slot->line) return;
  Unregister(m, *slot);
  if (slot->shifting) {
    slot->shifting = false;
    slot->chip.SetShifting(false);
    --m.shifting;
  }
  slot->paced = false;
  ReviewDirect(m);
  Transmit(m, *slot, Steady::time_point());
  std::unique_ptr<Line> line = std::move(slot->line);
  ApplyModem(*slot, ModemLines{false, false, false, false});
  Reflect(m, *slot);
  line->Drain();
  line->Close();
  Dispatch(m);
}

void ServiceMachine() {
  Machine& m = TheMachine();
  if (m.waitsSeen != WaitsEnded()) {
    m.waitsSeen = WaitsEnded();
    m.lookDue = true;
  }
  // Bounded, so that a line that never runs dry cannot hold the program here.
  for (int round = 0; round < 65536; ++round) {
    const bool changed = ServiceAll(m);
    m.lookDue = false;
    if (!changed) break;
  }
  for (auto& slot : m.uarts) Register(m, *slot);
}

void WaitForMachine() {
  Machine& m = TheMachine();
  if (ServiceAll(m)) return;
  m.lookDue = true;  // the spin gives time for bytes to come
  if (m.shifting == 0) {
    SleepFor(kSpinPause);
    return;
  }
  auto due = Steady::time_point::max();
  for (auto& slot : m.uarts)
    if (slot->shifting && slot->shiftDone < due) due = slot->shiftDone;
  SleepFor(due - Steady::now());
  AdvanceTransmitters(m);
}

int MachineWakeDescriptor() { return TheMachine().wakeSet; }

bool LinesWakeTheMachine() {
  for (const auto& slot : TheMachine().uarts) {
    if (!slot->line) continue;
    // Only a line in the wake set wakes a wait (a descriptor that cannot be watched, such as a
    // file, never does).
    if (slot->registeredFd < 0 || !slot->line->WakesAWaitByItself()) return false;
  }
  return FossilLinesWake();
}

bool MachineHasInput() {
  Machine& m = TheMachine();
  epoll_event event[1];
  const bool ready = epoll_wait(m.wakeSet, event, 1, 0) > 0;
  if (ready) m.lookDue = true;
  return ready;
}

uint64_t InterruptsTaken() { return TheMachine().interrupts; }

void ResetMachine() {
  Machine& m = TheMachine();
  ResetBoard();
  std::vector<std::unique_ptr<UartSlot>> old;
  old.swap(m.uarts);
  ReviewSlots(m);
  for (uint8_t& count : m.highOn) count = 0;
  for (auto& slot : old) {
    Unregister(m, *slot);
    if (slot->line) slot->line->Close();
  }
  BiosState(m);
  m.shifting = 0;
  processor = Processor();
  directChip.lowSeen = false;
  ReviewDirect(m);
  m.lookDue = true;
  m.interrupts = 0;
}

}  // namespace platform

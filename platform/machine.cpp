#include "platform/machine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/uart8250.h"

namespace platform {

namespace {

// One 8259 in the PC's setup: edge-triggered, fully nested, non-specific or specific EOI.
struct Pic {
  uint8_t imr = 0xFF, irr = 0, isr = 0, levels = 0;
  bool readIsr = false;

  static int Highest(uint8_t bits) {
    for (int n = 0; n < 8; ++n)
      if (bits & (1 << n)) return n;
    return -1;
  }
  void SetLine(int n, bool high) {
    const uint8_t bit = static_cast<uint8_t>(1 << n);
    if (high && !(levels & bit)) irr |= bit;  // a rising edge latches the request
    if (!high) irr &= static_cast<uint8_t>(~bit);
    levels = high ? (levels | bit) : (levels & ~bit);
  }
  int Requesting() const {
    const int request = Highest(irr & ~imr);
    const int served = Highest(isr);
    return request >= 0 && (served < 0 || request < served) ? request : -1;
  }
  void Acknowledge(int n) {
    irr &= static_cast<uint8_t>(~(1 << n));
    isr |= static_cast<uint8_t>(1 << n);
  }
  void Command(uint8_t value) {
    if ((value & 0x18) == 0x00) {  // OCW2
      if ((value & 0xE0) == 0x20) {
        const int n = Highest(isr);
        if (n >= 0) isr &= static_cast<uint8_t>(~(1 << n));
      } else if ((value & 0xE0) == 0x60) {
        isr &= static_cast<uint8_t>(~(1 << (value & 7)));
      }
    } else if ((value & 0x18) == 0x08 && (value & 0x02)) {  // OCW3: which register a read shows
      readIsr = (value & 0x01) != 0;
    }
    // Initialisation words are not modelled: the controllers stay as the BIOS set them up.
  }
};

struct UartSlot {
  uint16_t base = 0;
  uint8_t irq = 0;
  Uart8250 chip;
  std::unique_ptr<Line> line;
  bool carrier = false;
  explicit UartSlot(bool fifo) : chip(fifo) {}
  bool Watched() const { return line && line->PollDescriptor() >= 0; }
};

struct Machine {
  std::mutex bus;  // the chips and the vector table
  std::vector<std::unique_ptr<UartSlot>> uarts;
  Pic master, slave;
  InterruptHandler vectors[256] = {};

  std::mutex cpu;  // the interrupt flag and the handler in progress
  std::condition_variable cpuIdle;
  bool interruptsEnabled = true;
  bool handlerRunning = false;

  std::thread thread;
  bool stop = false;
  bool sleeping = false;
  int kickFd = -1;  // wakes the machine thread
  int wakeFd = -1;  // wakes the program's idle wait
  std::atomic<uint64_t> interrupts{0};
  std::atomic<bool> wakeRaised{false};  // the wake descriptor is readable until the next service
};

void BiosState(Machine& m);

Machine& TheMachine() {
  static Machine* machine = [] {
    auto* m = new Machine;  // lives until the process ends: the machine thread may still use it
    m->kickFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    BiosState(*m);
    return m;
  }();
  return *machine;
}

thread_local bool inHandler = false;

void Signal(int fd) {
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

void Consume(int fd) {
  uint64_t count = 0;
  ssize_t ignored = read(fd, &count, sizeof count);
  (void)ignored;
}

void BiosState(Machine& m) {
  for (auto& v : m.vectors) v = nullptr;
  for (int n = 0; n < 8; ++n) {
    m.vectors[0x08 + n] = BiosIrqHandler;
    m.vectors[0x70 + n] = BiosIrqHandler;
  }
  // Timer, keyboard, cascade and disk enabled; the serial and printer lines masked.
  m.master = Pic();
  m.master.imr = 0xB8;
  m.slave = Pic();
  m.slave.imr = 0xFF;
}

UartSlot* SlotAt(Machine& m, uint16_t port) {
  for (auto& slot : m.uarts)
    if (port >= slot->base && port < slot->base + 8) return slot.get();
  return nullptr;
}

void UpdateIrqLocked(Machine& m) {
  for (int irq = 0; irq < 16; ++irq) {
    if (irq == 2) continue;
    bool high = false;
    for (auto& slot : m.uarts) {
      // The AT sends the bus's IRQ 2 to the slave's input 1 (IRQ 9).
      const int wired = slot->irq == 2 ? 9 : slot->irq;
      if (wired == irq && slot->chip.IrqLine()) high = true;
    }
    if (irq < 8) {
      m.master.SetLine(irq, high);
    } else {
      m.slave.SetLine(irq - 8, high);
    }
  }
  m.master.SetLine(2, m.slave.Requesting() >= 0);
}

// The vector of the interrupt the controllers hand the processor now, or -1.
int AcknowledgeLocked(Machine& m) {
  const int irq = m.master.Requesting();
  if (irq < 0) return -1;
  m.master.Acknowledge(irq);
  int vector = 0x08 + irq;
  if (irq == 2) {
    const int slaveIrq = m.slave.Requesting();
    if (slaveIrq >= 0) m.slave.Acknowledge(slaveIrq);
    vector = 0x70 + (slaveIrq >= 0 ? slaveIrq : 7);
  }
  UpdateIrqLocked(m);
  return vector;
}

// Takes every interrupt that is deliverable now, on the calling thread, as the processor would
// at an instruction boundary with the interrupt flag set.
void Dispatch() {
  if (inHandler) return;
  Machine& m = TheMachine();
  std::unique_lock<std::mutex> cpu(m.cpu);
  for (;;) {
    if (!m.interruptsEnabled || m.handlerRunning) return;
    InterruptHandler handler = nullptr;
    {
      std::lock_guard<std::mutex> bus(m.bus);
      const int vector = AcknowledgeLocked(m);
      if (vector < 0) return;
      handler = m.vectors[vector];
    }
    m.handlerRunning = true;
    cpu.unlock();
    inHandler = true;
    // A null vector would crash a real PC; here it acts as an empty handler that acknowledges.
    (handler != nullptr ? handler : BiosIrqHandler)();
    inHandler = false;
    m.interrupts.fetch_add(1, std::memory_order_relaxed);
    cpu.lock();
    m.handlerRunning = false;
    m.cpuIdle.notify_all();
  }
}

void TransmitLocked(UartSlot& slot) {
  uint8_t byte = 0;
  while (slot.chip.TakeTransmitted(byte))
    if (slot.line) slot.line->Send(&byte, 1);
}

// Moves what the line has into the UART as far as it has room and follows the carrier.
// Returns whether the UART's inputs changed.
bool ServiceLineLocked(UartSlot& slot, bool lookAtCarrier = true) {
  if (!slot.line) return false;
  bool changed = false;
  const bool carrier = lookAtCarrier ? slot.line->Carrier() : slot.carrier;
  if (carrier != slot.carrier) {
    slot.carrier = carrier;
    // The modem stays ready (CTS, DSR) when the caller hangs up; only carrier detect drops.
    slot.chip.SetModemInputs(true, true, false, carrier);
    changed = true;
  }
  bool received = false;
  while (slot.chip.CanReceive()) {
    uint8_t byte = 0;
    if (slot.line->Receive(&byte, 1) != 1) break;
    slot.chip.ByteArrived(byte);
    received = changed = true;
  }
  if (!received) {
    const uint8_t before = slot.chip.Identification();
    slot.chip.ReceiveIdle();
    changed |= slot.chip.Identification() != before;
  }
  return changed;
}

void Kick(Machine& m) {
  if (m.sleeping) {
    m.sleeping = false;
    Signal(m.kickFd);
  }
}

void StopThread(Machine& m) {
  if (!m.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> bus(m.bus);
    m.stop = true;
    Signal(m.kickFd);
  }
  m.thread.join();
  m.stop = false;
  m.sleeping = false;
}

void RunMachine() {
  Machine& m = TheMachine();
  std::vector<pollfd> fds;
  bool woken = true;
  for (;;) {
    bool changed = false;
    fds.clear();
    {
      std::lock_guard<std::mutex> bus(m.bus);
      if (m.stop) return;
      // Carrier is looked at on every wake-up, not between the bytes of one burst.
      for (auto& slot : m.uarts)
        if (slot->Watched()) changed |= ServiceLineLocked(*slot, woken);
      woken = false;
      UpdateIrqLocked(m);
      if (!changed) {
        fds.push_back({m.kickFd, POLLIN, 0});
        for (auto& slot : m.uarts)
          if (slot->Watched() && slot->carrier && slot->chip.CanReceive())
            fds.push_back({slot->line->PollDescriptor(), POLLIN, 0});
        m.sleeping = true;
      }
    }
    if (changed) {
      Dispatch();
      RaiseMachineWake();
      continue;
    }
    // The modem lines of a serial device change without making its descriptor readable.
    if (poll(fds.data(), fds.size(), 500) > 0 && (fds[0].revents & POLLIN)) Consume(m.kickFd);
    woken = true;
    std::lock_guard<std::mutex> bus(m.bus);
    m.sleeping = false;
  }
}

void StopAtExit() { StopThread(TheMachine()); }

void StartThreadLocked(Machine& m) {
  if (m.thread.joinable()) return;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(StopAtExit);
  }
  m.thread = std::thread(RunMachine);
}

bool AnyWatchedLocked(Machine& m) {
  for (auto& slot : m.uarts)
    if (slot->Watched()) return true;
  return false;
}

}  // namespace

void BiosIrqHandler() {
  Outb(0xA0, 0x20);
  Outb(0x20, 0x20);
}

uint8_t Inb(uint16_t port) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> bus(m.bus);
  switch (port) {
    case 0x20: return m.master.readIsr ? m.master.isr : m.master.irr;
    case 0x21: return m.master.imr;
    case 0xA0: return m.slave.readIsr ? m.slave.isr : m.slave.irr;
    case 0xA1: return m.slave.imr;
    default: break;
  }
  UartSlot* slot = SlotAt(m, port);
  if (slot == nullptr) return 0xFF;  // nothing answers on this address
  const int offset = port - slot->base;
  const uint8_t value = slot->chip.Read(offset);
  UpdateIrqLocked(m);
  if (offset == 0 && slot->Watched()) Kick(m);  // room again for the next byte
  return value;
}

void Outb(uint16_t port, uint8_t value) {
  Machine& m = TheMachine();
  {
    std::lock_guard<std::mutex> bus(m.bus);
    switch (port) {
      case 0x20: m.master.Command(value); break;
      case 0x21: m.master.imr = value; break;
      case 0xA0: m.slave.Command(value); break;
      case 0xA1: m.slave.imr = value; break;
      default: {
        UartSlot* slot = SlotAt(m, port);
        if (slot == nullptr) return;
        const int offset = port - slot->base;
        const bool wasLatched = (slot->chip.Read(3) & 0x80) != 0;
        slot->chip.Write(offset, value);
        TransmitLocked(*slot);
        // The new speed takes effect once the divisor latch is closed again.
        if (offset == 3 && wasLatched && !(value & 0x80) && slot->line && slot->chip.Baud() != 0)
          slot->line->SetSpeed(slot->chip.Baud());
        // FIFO and loopback changes alter how much the receiver can take.
        if ((offset == 2 || offset == 4) && slot->Watched()) Kick(m);
        break;
      }
    }
    UpdateIrqLocked(m);
  }
  Dispatch();
}

void DisableInterrupts() {
  if (inHandler) return;
  Machine& m = TheMachine();
  std::unique_lock<std::mutex> cpu(m.cpu);
  m.cpuIdle.wait(cpu, [&] { return !m.handlerRunning; });
  m.interruptsEnabled = false;
}

void EnableInterrupts() {
  if (inHandler) return;  // a handler never enables interrupts
  Machine& m = TheMachine();
  {
    std::lock_guard<std::mutex> cpu(m.cpu);
    m.interruptsEnabled = true;
  }
  Dispatch();
}

bool InterruptsEnabled() {
  if (inHandler) return false;
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> cpu(m.cpu);
  return m.interruptsEnabled;
}

InterruptHandler GetVector(uint8_t number) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> bus(m.bus);
  return m.vectors[number];
}

void SetVector(uint8_t number, InterruptHandler handler) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> bus(m.bus);
  m.vectors[number] = handler;
}

void InstallUart(uint16_t base, uint8_t irq, std::unique_ptr<Line> line, bool withFifo) {
  Machine& m = TheMachine();
  std::unique_ptr<Line> old;
  {
    std::lock_guard<std::mutex> bus(m.bus);
    auto slot = std::make_unique<UartSlot>(withFifo);
    slot->base = base;
    slot->irq = irq;
    slot->line = std::move(line);
    for (auto& existing : m.uarts) {
      if (existing->base == base) {
        old = std::move(existing->line);
        existing = std::move(slot);
        break;
      }
    }
    if (slot) m.uarts.push_back(std::move(slot));
    UartSlot& installed = *SlotAt(m, base);
    installed.carrier = installed.line && installed.line->Carrier();
    const bool modem = installed.line != nullptr;
    installed.chip.SetModemInputs(modem, modem, false, installed.carrier);
    installed.chip.Read(6);  // the inputs as found at power-on are no change
    UpdateIrqLocked(m);
    if (installed.Watched()) {
      StartThreadLocked(m);
      Kick(m);
    }
  }
  if (old) old->Close();
}

void DrainUartLine(uint16_t base) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> bus(m.bus);
  UartSlot* slot = SlotAt(m, base);
  if (slot == nullptr || !slot->line) return;
  TransmitLocked(*slot);
  slot->line->Drain();
}

void DisconnectUartLine(uint16_t base) {
  Machine& m = TheMachine();
  std::unique_ptr<Line> line;
  bool anyWatched = false;
  {
    std::lock_guard<std::mutex> bus(m.bus);
    UartSlot* slot = SlotAt(m, base);
    if (slot == nullptr || !slot->line) return;
    TransmitLocked(*slot);
    line = std::move(slot->line);
    slot->carrier = false;
    slot->chip.SetModemInputs(false, false, false, false);
    UpdateIrqLocked(m);
    anyWatched = AnyWatchedLocked(m);
  }
  // The machine thread has nothing left to watch once the last cable is out.
  if (!anyWatched) StopThread(m);
  line->Drain();
  line->Close();
  Dispatch();
}

void ServiceMachine() {
  Machine& m = TheMachine();
  if (m.wakeRaised.exchange(false)) Consume(m.wakeFd);
  // Bounded, so that a line that never runs dry cannot hold the program here.
  for (int round = 0; round < 65536; ++round) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> bus(m.bus);
      for (auto& slot : m.uarts) {
        if (!slot->line) continue;
        slot->line->Flush();
        if (!slot->Watched()) changed |= ServiceLineLocked(*slot);
      }
      UpdateIrqLocked(m);
    }
    Dispatch();
    if (!changed) break;
  }
}

int MachineWakeDescriptor() { return TheMachine().wakeFd; }

void RaiseMachineWake() {
  Machine& m = TheMachine();
  if (!m.wakeRaised.exchange(true)) Signal(m.wakeFd);
}

uint64_t InterruptsTaken() { return TheMachine().interrupts.load(std::memory_order_relaxed); }

void ResetMachine() {
  Machine& m = TheMachine();
  StopThread(m);
  std::vector<std::unique_ptr<UartSlot>> old;
  {
    std::lock_guard<std::mutex> bus(m.bus);
    old.swap(m.uarts);
    BiosState(m);
  }
  for (auto& slot : old)
    if (slot->line) slot->line->Close();
  {
    std::lock_guard<std::mutex> cpu(m.cpu);
    m.interruptsEnabled = true;
    m.handlerRunning = false;
  }
  Consume(m.wakeFd);
  m.wakeRaised.store(false);
  m.interrupts.store(0);
}

}  // namespace platform

// The UART driver against the emulated PC: chips, controllers and vectors as the driver leaves
// them, and bytes through its ring buffers.
#include "serial/uart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/board.h"
#include "platform/pc/line.h"
#include "platform/pc/machine.h"
#include "serial/port.h"
#include "tests/support/memory_line.h"

namespace {

using namespace serial;

constexpr uint16_t kCom1 = 0x3F8;

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPortLayer();
    SetPortTable(platform::kComPortBase, platform::kComPortIrq);
    line = Plug(kCom1, 4);
  }
  void TearDown() override { ResetPortLayer(); }

  // The emulated machine takes ownership of the line. The returned pointer only observes it, so
  // use it only while that UART stays installed.
  static testsupport::MemoryLine* Plug(uint16_t base, uint8_t irq, bool fifo = false) {
    auto owned = std::make_unique<testsupport::MemoryLine>();
    testsupport::MemoryLine* raw = owned.get();
    platform::InstallUart(base, irq, std::move(owned), fifo);
    return raw;
  }
  // Bit 7 of the line control register turns the first two registers into the low and high divisor
  // bytes. The old value must go back afterwards, or later reads of the data and interrupt enable
  // registers would hit the divisor instead.
  static uint16_t DivisorLatch(uint16_t base) {
    const uint8_t lcr = platform::Inb(base + 3);
    platform::Outb(base + 3, lcr | 0x80);
    const uint16_t divisor = static_cast<uint16_t>(platform::Inb(base) | platform::Inb(base + 1) << 8);
    platform::Outb(base + 3, lcr);
    return divisor;
  }
  // Takes only what the handler has already buffered and does not wait, so call ServiceMachine
  // first to let fed bytes arrive.
  static std::string ReadAll(uint8_t port) {
    std::string got;
    while (UartByteWaiting(port)) got += static_cast<char>(UartReadByte(port));
    return got;
  }

  testsupport::MemoryLine* line = nullptr;
};

// The divisor is 115200 over the speed: 9600 gives 12. Requests below 300 are raised to 300, and
// those above 115200 are held at divisor 1.
TEST_F(UartTest, SpeedsProgramTheirDivisors) {
  struct Case {
    const char* name;
    uint32_t speed;
    uint16_t divisor;
  };
  const Case cases[] = {
      {"0 as 300", 0, 384},
      {"110 as 300", 110, 384},
      {"300", 300, 384},
      {"2400", 2400, 48},
      {"9600", 9600, 12},
      {"14400", 14400, 8},
      {"38400", 38400, 3},
      {"57600", 57600, 2},
      {"115200", 115200, 1},
      {"230400 as 115200", 230400, 1},
      // Speeds that do not divide 115200 evenly: to the nearest divisor, halves upwards.
      {"76800: 1.5 up to 2", 76800, 2},
      {"31250: 3.69 to 4", 31250, 4},
      {"1100: 104.7 to 105", 1100, 105},
      {"45454: 2.53 to 3", 45454, 3},
      {"50000: 2.30 to 2", 50000, 2},
  };
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UartDivisor(c.speed), c.divisor);
    UartSetLine(1, c.speed, 8, 'N', 1);
    EXPECT_EQ(DivisorLatch(kCom1), c.divisor);
    // The line gets the speed the chip really makes, not the one asked for: 76800 rounds to
    // divisor 2, so the line runs at 57600.
    EXPECT_EQ(line->speed, 115200u / c.divisor);  // the line follows the chip
    EXPECT_EQ(platform::Inb(kCom1 + 3), 0x03);    // latch closed again, 8N1
  }
}

// The expected bytes follow the 8250 layout: data bits minus 5 in bits 0-1, two stops in bit 2,
// parity on in bit 3, even in bit 4, stick parity in bit 5. So 7E1 is 0x02 + 0x08 + 0x10 = 0x1A,
// and mark is 0x03 + 0x08 + 0x20 = 0x2B.
TEST_F(UartTest, LineControlFromBitsParityAndStops) {
  struct Case {
    const char* name;
    uint8_t data;
    char parity;
    uint8_t stop;
    uint8_t expected;
  };
  const Case cases[] = {
      {"8N1", 8, 'N', 1, 0x03},
      {"7E1", 7, 'E', 1, 0x1A},
      {"lower-case e", 7, 'e', 1, 0x1A},
      {"lower-case o", 8, 'o', 1, 0x0B},
      {"mark", 8, 'M', 1, 0x2B},
      {"space", 8, 's', 1, 0x3B},
      {"unknown letter", 8, 'x', 1, 0x03},
      {"two stops", 8, 'N', 2, 0x07},
      {"five bits", 5, 'N', 1, 0x00},
      {"nine bits as eight", 9, 'N', 1, 0x03},
  };
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UartLineControl(c.data, c.parity, c.stop), c.expected);
    UartSetLine(1, 9600, c.data, c.parity, c.stop);
    EXPECT_EQ(platform::Inb(kCom1 + 3), c.expected);
  }
}

TEST_F(UartTest, OpenHooksTheIrqAndRaisesTheModemLines) {
  // IRQs 0 to 7 arrive at vectors 0x08 to 0x0F, so IRQ 4 is 0x0C. Read it before the open, which
  // replaces it.
  const auto bios = platform::GetVector(0x0C);
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  EXPECT_EQ(platform::GetVector(0x0C), &UartInterruptHandler);
  EXPECT_EQ(UartDriver.SavedVector[4], bios);
  // A clear bit in the controller's mask register lets the IRQ through; 0x10 is the bit of IRQ 4.
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0);
  EXPECT_EQ(platform::Inb(kCom1 + 4), 0x0B);  // DTR, RTS, OUT2
  EXPECT_EQ(platform::Inb(kCom1 + 1), 0x0D);  // received data, line and modem status
  EXPECT_FALSE(UartOpen(1, 2048, 2048));      // already open
}

// Ports count from 1 to 4, so 0 and 5 lie just outside the range on either side.
TEST_F(UartTest, RefusesPortsItCannotDrive) {
  EXPECT_FALSE(UartOpen(0, 2048, 2048));
  EXPECT_FALSE(UartOpen(5, 2048, 2048));
  // NORESET: the table was never filled.
  UartReset();
  const auto bios = platform::GetVector(0x0C);
  EXPECT_FALSE(UartOpen(1, 2048, 2048));
  // A refused open must leave no trace: the vector is unchanged and IRQ 4 is still masked. Reading
  // from the unopened port then yields no byte waiting and 0.
  EXPECT_EQ(platform::GetVector(0x0C), bios);
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0x10);
  EXPECT_FALSE(UartByteWaiting(1));
  EXPECT_EQ(UartReadByte(1), 0);
}

TEST_F(UartTest, ReceivedBytesArriveInOrder) {
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  UartSetLine(1, 19200, 8, 'N', 1);
  line->Feed("hello");
  platform::ServiceMachine();
  EXPECT_EQ(ReadAll(1), "hello");
  EXPECT_EQ(UartDriver.Ports[0].Status.load(), kReceiveEmpty | kTransmitEmpty);
}

TEST_F(UartTest, TheByteAfterAFullBufferIsLost) {
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  UartSetLine(1, 19200, 8, 'N', 1);
  std::string flood;
  for (int i = 0; i < 2049; ++i) flood += static_cast<char>(i % 251);
  line->Feed(flood);
  platform::ServiceMachine();
  EXPECT_EQ(UartDriver.Ports[0].Status.load() & (kReceiveFull | kReceiveLost), kReceiveFull | kReceiveLost);
  EXPECT_TRUE(UartByteWaiting(1));
  // Reading makes room: the buffer is no longer full and the loss is forgotten.
  EXPECT_EQ(UartReadByte(1), static_cast<uint8_t>(flood[0]));
  EXPECT_EQ(UartDriver.Ports[0].Status.load() & (kReceiveFull | kReceiveLost), 0);
  EXPECT_EQ(ReadAll(1), flood.substr(1, 2047));
}

TEST_F(UartTest, ReadingAnEmptyBufferChangesNothing) {
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  UartSetLine(1, 19200, 8, 'N', 1);
  line->Feed("ab");
  platform::ServiceMachine();
  // Filling and then emptying the buffer moves the indexes first, so the check covers a used
  // buffer and not just a newly opened one.
  UartReadByte(1);
  UartReadByte(1);
  const UartPortRecord& p = UartDriver.Ports[0];
  const uint16_t head = p.ReceiveHead, tail = p.ReceiveTail;
  const uint8_t status = p.Status.load();
  // The 0 for an empty buffer looks the same as a received zero byte; only UartByteWaiting tells
  // them apart.
  EXPECT_EQ(UartReadByte(1), 0);
  EXPECT_EQ(p.ReceiveHead, head);
  EXPECT_EQ(p.ReceiveTail, tail);
  EXPECT_EQ(p.Status.load(), status);
}

TEST_F(UartTest, WrittenBytesLeaveThroughTheInterrupt) {
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  UartSetLine(1, 19200, 8, 'N', 1);
  const uint64_t before = platform::InterruptsTaken();
  // Each write queues a byte for the handler to send, so the line's text is compared only after
  // UartDrain.
  for (char c : std::string("ATZ\r")) UartWriteByte(1, static_cast<uint8_t>(c));
  UartDrain(1);
  EXPECT_EQ(line->sent, "ATZ\r");
  // Four bytes need at least four transmitter interrupts, as the chip asks for one byte at a time.
  // Other interrupts may be counted too, hence no exact number.
  EXPECT_GE(platform::InterruptsTaken() - before, 4u);
  EXPECT_EQ(platform::Inb(kCom1 + 1) & 0x02, 0);  // transmitter interrupt off once empty
}

// Every register access of one byte sent and one received, in order, with the values the
// 8250's datasheet and the 8259's give them: THR 3F8h, IER 3F9h (02h transmitter empty), IIR
// 3FAh (02h transmitter empty, 04h received data, 01h none pending), MSR 3FEh, master's
// command port 20h with end of interrupt 20h.
TEST_F(UartTest, OneByteEachWayMakesTheseAccesses) {
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  UartSetLine(1, 19200, 8, 'N', 1);
  std::vector<platform::PortAccess> log;
  platform::RecordPortAccesses(&log);
  UartWriteByte(1, 'A');
  line->Feed("B");
  platform::ServiceMachine();
  const uint8_t got = UartReadByte(1);
  platform::RecordPortAccesses(nullptr);
  EXPECT_EQ(got, 'B');
  EXPECT_EQ(line->sent, "A");
  constexpr bool R = false, W = true;
  const std::vector<platform::PortAccess> expected = {
      // The byte queued: the transmitter interrupt enabled, and taken at once.
      {R, 0x3F9, 0x0D},
      {W, 0x3F9, 0x0F},
      {R, 0x3FA, 0x02},
      {W, 0x3F8, 'A'},
      // Nothing more to send: modem status read, the transmitter interrupt off again.
      {R, 0x3FE, 0xB0},
      {R, 0x3F9, 0x0F},
      {W, 0x3F9, 0x0D},
      {R, 0x3FA, 0x01},
      {W, 0x20, 0x20},
      // The byte from the line: read out, then the enable pulsed for a fresh edge.
      {R, 0x3FA, 0x04},
      {R, 0x3F8, 'B'},
      {R, 0x3F9, 0x0D},
      {W, 0x3F9, 0x0D},
      {W, 0x3F9, 0x0D},
      {R, 0x3FA, 0x01},
      {W, 0x20, 0x20},
  };
  EXPECT_EQ(log, expected);
}

TEST_F(UartTest, CloseMasksTheIrqPutsTheVectorBackAndLeavesDtrOn) {
  const auto bios = platform::GetVector(0x0C);
  // Gives the interrupt enable register a known value before the open saves it, so the check after
  // the close has something to compare with.
  platform::Outb(kCom1 + 1, 0x00);
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  UartSetLine(1, 2400, 8, 'N', 1);
  UartClose(1);
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0x10);
  EXPECT_EQ(platform::GetVector(0x0C), bios);
  EXPECT_EQ(platform::Inb(kCom1 + 4) & 0x03, 0x03);  // DTR and RTS
  EXPECT_EQ(platform::Inb(kCom1 + 1), 0x00);         // the interrupt enable found at open
  EXPECT_FALSE(UartDriver.Ports[0].Open);
  EXPECT_EQ(UartDriver.Ports[0].ReceiveBuffer, nullptr);
}

TEST_F(UartTest, TwoPortsOnOneIrqShareTheHandler) {
  testsupport::MemoryLine* com3 = Plug(0x3E8, 4);
  // Taken before the first open. After it the vector already holds the driver's handler, which
  // would be the wrong thing to expect back at the end.
  const auto bios = platform::GetVector(0x0C);
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  ASSERT_TRUE(UartOpen(3, 2048, 2048));
  UartSetLine(3, 9600, 8, 'N', 1);
  com3->Feed("3");
  platform::ServiceMachine();
  // COM1 is open on the same IRQ but has nothing to read, so the handler has to look beyond it to
  // find COM3's byte.
  EXPECT_EQ(ReadAll(3), "3");
  // Closing one of two sharers must keep the IRQ and the vector alive; only the last close gives
  // them back.
  UartClose(1);
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0);  // COM3 still needs it
  EXPECT_EQ(platform::GetVector(0x0C), &UartInterruptHandler);
  UartClose(3);
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0x10);
  EXPECT_EQ(platform::GetVector(0x0C), bios);
}

TEST_F(UartTest, AnIrqOnTheSlaveControllerIsAcknowledgedThere) {
  // IRQ 10 is input 2 of the slave controller: its vector is 0x70 + 2 = 0x72 and its mask bit at
  // port 0xA1 is 0x04.
  uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2A0};
  uint8_t irqs[4] = {4, 3, 4, 10};
  SetPortTable(bases, irqs);
  testsupport::MemoryLine* com4 = Plug(0x2A0, 10);
  // The slave reaches the processor through IRQ 2 of the master, so the open must unmask bit 0x04
  // there. The close leaves it unmasked, and the other master bits must be as they were before the
  // open.
  const uint8_t master = platform::Inb(0x21) & ~0x04;
  const auto bios = platform::GetVector(0x72);
  ASSERT_TRUE(UartOpen(4, 2048, 2048));
  EXPECT_EQ(platform::GetVector(0x72), &UartInterruptHandler);
  EXPECT_EQ(platform::Inb(0xA1) & 0x04, 0);
  UartSetLine(4, 9600, 8, 'N', 1);
  // Two separate arrivals: the second needs the first's end of interrupt at both controllers.
  com4->Feed("one");
  platform::ServiceMachine();
  com4->Feed("two");
  platform::ServiceMachine();
  EXPECT_EQ(ReadAll(4), "onetwo");
  UartClose(4);
  EXPECT_EQ(platform::Inb(0xA1) & 0x04, 0x04);
  EXPECT_EQ(platform::Inb(0x21), master);
  EXPECT_EQ(platform::GetVector(0x72), bios);
}

TEST_F(UartTest, FifosLeftOnAreSwitchedOffAndNeverStallTheHandler) {
  // Replaces the fixture's UART on COM1 with one that has FIFOs, so this test feeds fifoLine and
  // not line.
  testsupport::MemoryLine* fifoLine = Plug(kCom1, 4, true);
  platform::Outb(kCom1 + 2, 0xC1);  // an earlier program's setting: on, trigger at 14
  // The top two bits of the identification register read as ones while the FIFOs are on. This
  // confirms the starting state; without it the check after the open could pass for nothing.
  ASSERT_EQ(platform::Inb(kCom1 + 2) & 0xC0, 0xC0);
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  EXPECT_EQ(platform::Inb(kCom1 + 2) & 0xC0, 0x00);
  UartSetLine(1, 9600, 8, 'N', 1);
  // Switched on again behind the driver's back: identification values with the FIFO bits,
  // and a receive timeout below the trigger level.
  platform::Outb(kCom1 + 2, 0xC7);
  // Ten bytes stay below the trigger level of 14, so the last of them can be announced only by the
  // timeout.
  fifoLine->Feed("fifo bytes");
  platform::ServiceMachine();
  EXPECT_EQ(ReadAll(1), "fifo bytes");
}

TEST_F(UartTest, NothingPluggedInMeansNoCtsAndNoCarrier) {
  // A null line still leaves a chip at the address, so the open succeeds and only the modem inputs
  // are missing.
  platform::InstallUart(kCom1, 4, nullptr);
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  EXPECT_TRUE(UartCtsLow(1));
  EXPECT_FALSE(UartCarrier(1));
}

TEST_F(UartTest, CarrierAndCtsAreReadFromTheChip) {
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  platform::ServiceMachine();
  EXPECT_TRUE(UartCarrier(1));
  EXPECT_FALSE(UartCtsLow(1));
  EXPECT_FALSE(UartTransmitterBusy(1));
  // A hang-up drops carrier detect; the modem itself stays ready to take bytes.
  line->carrier = false;
  // The chip's modem inputs follow the line when the machine is serviced, so this step has to come
  // before the checks.
  platform::ServiceMachine();
  EXPECT_FALSE(UartCarrier(1));
  EXPECT_FALSE(UartCtsLow(1));
  UartClose(1);
  EXPECT_FALSE(UartCarrier(1));  // no open port needed
}

// The high half of the modem status register holds CTS 0x10, DSR 0x20, ring 0x40 and carrier 0x80.
// All but ring is 0x10 + 0x20 + 0x80 = 0xB0.
TEST_F(UartTest, TheModemLinesOfTheLineReachTheModemStatusRegister) {
  struct Case {
    const char* name;
    bool cts, dsr, ri, dcd;
    uint8_t inputs;
  };
  const Case cases[] = {
      {"all up but ring", true, true, false, true, 0xB0}, {"CTS low", false, true, false, true, 0xA0},
      {"DSR low", true, false, false, true, 0x90},        {"ringing", true, true, true, true, 0xF0},
      {"nothing", false, false, false, false, 0x00},
  };
  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line->cts = c.cts;
    line->dsr = c.dsr;
    line->ri = c.ri;
    line->carrier = c.dcd;
    platform::ServiceMachine();
    // The low half holds change flags that depend on the case before, so it is masked out.
    EXPECT_EQ(platform::Inb(kCom1 + 6) & 0xF0, c.inputs);
    EXPECT_EQ(UartCtsLow(1), !c.cts);
    EXPECT_EQ(UartCarrier(1), c.dcd);
  }
}

// A handler that takes the byte but never ends its interrupt: the level stays in service.
void TakeByteWithoutEndOfInterrupt() {
  // Reading the data register drops the chip's request, but nothing is written to the interrupt
  // controller. An interrupt handler gets no port number, so it goes through the open ones.
  for (uint8_t port = 1; port <= 4; ++port)
    if (UartDriver.Ports[port - 1].Open) platform::Inb(UartDriver.PortBase[port - 1]);
}

// Command 0x0B makes the controller's next read return its in-service register. 0x0A then switches
// back to the request register, the usual selection.
uint8_t InService(uint16_t command) {
  platform::Outb(command, 0x0B);
  const uint8_t isr = platform::Inb(command);
  platform::Outb(command, 0x0A);
  return isr;
}

TEST_F(UartTest, SettingTheLineEndsAnInterruptLeftInService) {
  struct Case {
    const char* name;
    uint8_t port;
    uint16_t base;
    uint8_t irq;
  };
  const Case cases[] = {{"IRQ 4 on the master", 1, kCom1, 4}, {"IRQ 10 on the slave", 4, 0x2A0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts over with its own table and chip, so nothing of the master case carries
    // over into the slave case.
    ResetPortLayer();
    uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2A0};
    uint8_t irqs[4] = {4, 3, 4, 10};
    SetPortTable(bases, irqs);
    testsupport::MemoryLine* com = Plug(c.base, c.irq);
    ASSERT_TRUE(UartOpen(c.port, 2048, 2048));
    UartSetLine(c.port, 9600, 8, 'N', 1);
    const uint8_t vector = c.irq >= 8 ? 0x70 + (c.irq - 8) : 0x08 + c.irq;
    // Goes in after UartOpen, which would otherwise overwrite it. The driver's own handler is put
    // back straight after the one interrupt, so only the unfinished interrupt can hold up the next
    // byte.
    platform::SetVector(vector, TakeByteWithoutEndOfInterrupt);
    com->Feed("?");
    platform::ServiceMachine();
    platform::SetVector(vector, UartInterruptHandler);
    // An interrupt from the slave is in service at both controllers, and at the master it shows as
    // IRQ 2, hence 0x04.
    const uint8_t masterBit = c.irq >= 8 ? 0x04 : 1 << c.irq;
    ASSERT_EQ(InService(0x20) & masterBit, masterBit);
    if (c.irq >= 8) {
      ASSERT_EQ(InService(0xA0) & (1 << (c.irq - 8)), 1 << (c.irq - 8));
    }
    // Until something ends that interrupt, the port's own never gets through.
    com->Feed("x");
    platform::ServiceMachine();
    EXPECT_FALSE(UartByteWaiting(c.port));

    // Setting the line must end the interrupt at both controllers. The final text is just "ok", so
    // the "x" stuck behind the block is dropped rather than delivered late.
    UartSetLine(c.port, 9600, 8, 'N', 1);
    EXPECT_EQ(InService(0x20), 0);
    EXPECT_EQ(InService(0xA0), 0);
    com->Feed("ok");
    platform::ServiceMachine();
    EXPECT_EQ(ReadAll(c.port), "ok");
  }
}

// A serial device at 9600 bits per second: a character's ten bits take 1.04 ms on the wire.
class PacedUartTest : public UartTest {
 protected:
  void SetUp() override {
    UartTest::SetUp();
    // Pacing is set before the chip is installed, so the line carries bytes at wire speed from the
    // first one.
    device.paced = true;
    line = &device;
    // The chip owns only the view and the fixture keeps the device, so tests can read what was
    // sent through `line`.
    platform::InstallUart(kCom1, 4, std::make_unique<testsupport::LineView>(device));
    ASSERT_TRUE(UartOpen(1, 2048, 2048));
    UartSetLine(1, 9600, 8, 'N', 1);
  }
  void TearDown() override { ResetPortLayer(); }
  static double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  testsupport::MemoryLine device;
};

TEST_F(PacedUartTest, TheHoldingRegisterStaysFullForACharactersTime) {
  const auto start = std::chrono::steady_clock::now();
  platform::Outb(kCom1, 'a');  // straight into the shift register
  // Of the two transmitter bits, 0x20 says the holding register is empty and 0x40 that the shift
  // register is too. After one byte only the first is set.
  EXPECT_EQ(platform::Inb(kCom1 + 5) & 0x60, 0x20);
  platform::Outb(kCom1, 'b');  // held behind it
  EXPECT_TRUE(UartTransmitterBusy(1));
  while (UartTransmitterBusy(1) && MsSince(start) < 1000) platform::WaitForMachine();
  // "b" can leave the holding register only when "a" has finished, about 1.04 ms on. The shift
  // register runs empty after both, about 2.08 ms. The 1000 ms limits turn a stuck transmitter
  // into a failure instead of a hang.
  EXPECT_GE(MsSince(start), 1.0);
  EXPECT_EQ(line->sent, "ab");
  while ((platform::Inb(kCom1 + 5) & 0x40) == 0 && MsSince(start) < 1000) platform::WaitForMachine();
  EXPECT_GE(MsSince(start), 2.0);
}

TEST_F(PacedUartTest, DrainWaitsUntilTheHandlerHasHandedOverTheLastByte) {
  const std::string text = "0123456789";
  const auto start = std::chrono::steady_clock::now();
  for (char c : text) UartWriteByte(1, static_cast<uint8_t>(c));
  EXPECT_LT(line->sent.size(), text.size());  // queued faster than the wire carries them
  UartDrain(1);
  // The last byte is in the chip; the nine before it are on the wire.
  EXPECT_GE(line->sent.size(), text.size() - 1);
  EXPECT_GE(MsSince(start), 8 * 1.04);
  EXPECT_EQ(UartDriver.Ports[0].Status.load() & kTransmitEmpty, kTransmitEmpty);
  EXPECT_EQ(platform::Inb(kCom1 + 1) & 0x02, 0);
  platform::DrainUartLine(kCom1);
  EXPECT_EQ(line->sent, text);
}

}  // namespace

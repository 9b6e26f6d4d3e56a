// The 8250 register file on its own: identification by priority, OUT2 gating, modem deltas.
#include "platform/pc/uart8250.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using platform::Uart8250;

TEST(Uart8250, IdentificationByPriorityAndEnable) {
  struct Case {
    const char* name;
    uint8_t ier;
    std::function<void(Uart8250&)> setup;
    uint8_t id;
  };
  const auto overrun = [](Uart8250& u) {
    u.ByteArrived('a');
    u.ByteArrived('b');
  };
  const auto received = [](Uart8250& u) { u.ByteArrived('a'); };
  const auto modem = [](Uart8250& u) { u.SetModemInputs(true, true, false, true); };
  const auto everything = [&](Uart8250& u) {
    overrun(u);
    modem(u);
  };
  const Case cases[] = {
      {"nothing pending", 0x0D, [](Uart8250&) {}, 0x01},
      {"line status first", 0x0F, everything, 0x06},
      {"line status masked: received data", 0x0B, everything, 0x04},
      {"received data masked: transmitter empty", 0x0A, everything, 0x02},
      {"only modem status enabled", 0x08, everything, 0x00},
      {"pending but not enabled", 0x00, everything, 0x01},
      {"received data alone", 0x01, received, 0x04},
      {"modem change alone", 0x08, modem, 0x00},
      {"transmitter empty raised, then masked: modem status", 0x08,
       [&](Uart8250& u) {
         u.Write(1, 0x02);
         modem(u);
       },
       0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uart8250 u;
    c.setup(u);
    u.Write(1, c.ier);
    EXPECT_EQ(u.Identification(), c.id);
    EXPECT_EQ(u.Read(2), c.id);
  }
}

// A 16550A with FIFOs on at a trigger level of 4: received data is a cause from that level on,
// and below it once the line went quiet, as a timeout, until a byte is read out.
TEST(Uart8250, FifoReceivedDataByTriggerLevelAndTimeout) {
  struct Case {
    const char* name;
    int bytes;
    bool idle;
    int readOut;
    uint8_t id;
  };
  const Case cases[] = {
      {"below the trigger level", 3, false, 0, 0xC1},
      {"below it, then quiet: timeout", 3, true, 0, 0xCC},
      {"timed out, then one read out", 3, true, 1, 0xC1},
      {"at the trigger level", 4, false, 0, 0xC4},
      {"at it and quiet: received data", 4, true, 0, 0xC4},
      {"read out below it again", 4, false, 1, 0xC1},
      {"a byte beyond the FIFO: line status", 17, false, 0, 0xC6},
      {"overrun read out of the line status", 17, false, -1, 0xC4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uart8250 u(true);
    u.Write(4, 0x08);
    u.Write(2, 0x41);
    for (int i = 0; i < c.bytes; ++i) u.ByteArrived(static_cast<uint8_t>('a' + i));
    if (c.idle) u.ReceiveIdle();
    for (int i = 0; i < c.readOut; ++i) u.Read(0);
    if (c.readOut < 0) u.Read(5);
    u.Write(1, 0x0D);
    EXPECT_EQ(u.Identification(), c.id);
    EXPECT_EQ(u.Read(2), c.id);
    EXPECT_EQ(u.IrqLine(), (c.id & 0x01) == 0);
  }
}

TEST(Uart8250, Out2GatesTheInterruptLine) {
  Uart8250 u;
  u.Write(1, 0x01);
  u.ByteArrived('x');
  EXPECT_FALSE(u.IrqLine());
  u.Write(4, 0x0B);
  EXPECT_TRUE(u.IrqLine());
  u.Write(4, 0x03);
  EXPECT_FALSE(u.IrqLine());
  u.Write(4, 0x0B);
  EXPECT_EQ(u.Read(0), 'x');
  EXPECT_FALSE(u.IrqLine());  // reading the byte clears the cause
}

TEST(Uart8250, TransmitterEmptyIsRaisedByEnablingAndClearedByReadingIt) {
  Uart8250 u;
  u.Write(4, 0x08);
  u.Write(1, 0x02);
  EXPECT_EQ(u.Read(2), 0x02);
  EXPECT_EQ(u.Read(2), 0x01);  // identification read it out
  u.Write(1, 0x02);            // the same enable written again raises it again
  EXPECT_EQ(u.Read(2), 0x02);
  u.Write(0, 'A');
  EXPECT_EQ(u.Read(5) & 0x20, 0x00);
  uint8_t byte = 0;
  ASSERT_TRUE(u.TakeTransmitted(byte));
  EXPECT_EQ(byte, 'A');
  EXPECT_EQ(u.Read(5) & 0x60, 0x60);
  EXPECT_EQ(u.Read(2), 0x02);
}

// The machine looks at the interrupt line again only after a write the chip reports as a
// possible change: a write that leaves every cause, enable and the output gate alone reports none.
TEST(Uart8250, OnlyWritesThatCanChangeACauseReportOne) {
  struct Case {
    const char* name;
    int offset;
    uint8_t value;
    bool changes;
  };
  const Case cases[] = {
      {"the same enable", 1, 0x0D, false}, {"another enable", 1, 0x0F, true},
      {"line control", 3, 0x03, false},    {"scratch", 7, 0x55, false},
      {"modem control", 4, 0x0B, true},    {"data", 0, 'A', true},
      {"FIFO control", 2, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uart8250 u;
    u.Write(4, 0x0B);
    u.Write(1, 0x0D);
    u.Write(3, 0x03);
    u.TakeCausesChanged();
    u.Write(c.offset, c.value);
    EXPECT_EQ(u.TakeCausesChanged(), c.changes);
  }
}

TEST(Uart8250, ModemStatusDeltasUntilRead) {
  Uart8250 u;
  u.SetModemInputs(true, true, false, true);
  EXPECT_EQ(u.Read(6), 0xB0 | 0x0B);
  EXPECT_EQ(u.Read(6), 0xB0);
  u.SetModemInputs(true, true, false, false);
  EXPECT_EQ(u.Read(6), 0x30 | 0x08);
}

TEST(Uart8250, LoopbackFeedsTheReceiverAndShowsOutputsAsInputs) {
  Uart8250 u;
  u.Write(4, 0x10 | 0x03);  // loopback with DTR and RTS
  EXPECT_EQ(u.Read(6) & 0xF0, 0x30);
  u.Write(0, 'L');
  EXPECT_EQ(u.Read(5) & 0x01, 0x01);
  EXPECT_EQ(u.Read(0), 'L');
  uint8_t byte = 0;
  EXPECT_FALSE(u.TakeTransmitted(byte));
}

TEST(Uart8250, DivisorLatchBehindDlab) {
  Uart8250 u;
  u.Write(3, 0x83);
  u.Write(0, 0x30);
  u.Write(1, 0x00);
  u.Write(3, 0x03);
  EXPECT_EQ(u.Baud(), 2400u);
  EXPECT_EQ(u.Read(1), 0x00);  // the interrupt enable register again
}

}  // namespace

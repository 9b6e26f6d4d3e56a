// The port layer on both drivers, with in-memory lines behind the COM ports.
#include "serial/port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/line_kinds.h"
#include "platform/pc/board.h"
#include "platform/pc/fossil.h"
#include "platform/pc/line.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/uart.h"
#include "tests/support/com_port.h"
#include "tests/support/memory_line.h"

namespace {

using namespace serial;

using testsupport::LineView;

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPortLayer();
    platform::ResetProgramEnd();
    platform::SetLineFactory([this](int port) -> std::unique_ptr<platform::Line> {
      if (refuse) return nullptr;
      owned[port] = std::make_unique<testsupport::MemoryLine>();
      owned[port]->paced = pacedLines;
      lines[port] = owned[port].get();
      return std::make_unique<LineView>(*lines[port]);
    });
  }
  void TearDown() override {
    ResetPortLayer();
    platform::SetLineFactory(nullptr);
  }
  void OpenInternal(uint8_t port) { testsupport::OpenDefaultComPort(port, false, 19200); }

  std::map<int, std::unique_ptr<testsupport::MemoryLine>> owned;
  std::map<int, testsupport::MemoryLine*> lines;
  bool refuse = false;
  bool pacedLines = false;
};

TEST(FossilSpeed, CodesForEverySpeed) {
  struct Case {
    uint32_t speed;
    uint8_t code;
  };
  const Case cases[] = {{300, 0x43},    {600, 0x63},   {1200, 0x83},  {2400, 0xA3},  {4800, 0xC3},
                        {9600, 0xE3},   {19200, 0x03}, {38400, 0x23}, {57600, 0x43}, {76800, 0x63},
                        {115200, 0x83}, {14400, 0x03}, {0, 0x03}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(FossilSpeedCode(c.speed), c.code);
  }
}

TEST_F(PortTest, FossilCallsCarryThePortAsTheDriverCountsIt) {
  SelectFossilDriver();
  OpenPort(2);
  EXPECT_TRUE(PortLayer.PortOpenResult);
  EXPECT_EQ(PortLayer.FossilPort, 1);
  ASSERT_EQ(lines.count(2), 1u);
  ASSERT_EQ(lines.size(), 1u);
  // The stand-in reached through DX = 1 is COM2's.
  platform::Registers r;
  r.SetAh(0x03);
  r.dx = 1;
  platform::FossilInterrupt(r);
  EXPECT_EQ(r.Al() & 0x88, 0x88);  // carrier, and bit 3 always set
  EXPECT_TRUE(PortSendByte('k'));
  EXPECT_EQ(lines[2]->sent, "k");
}

TEST_F(PortTest, FossilSpeedCodesReachTheDriver) {
  struct Case {
    uint32_t speed;
    uint32_t lineSpeed;
  };
  // 57600 shares 300's code: the driver can only tell the code.
  const Case cases[] = {{38400, 38400}, {2400, 2400}, {57600, 300}, {31250, 19200}};
  SelectFossilDriver();
  OpenPort(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    SetPortSpeed(c.speed);
    EXPECT_EQ(lines[1]->speed, c.lineSpeed);
  }
}

TEST_F(PortTest, FossilWithoutALineDoesNotAnswer) {
  refuse = true;
  SelectFossilDriver();
  OpenPort(1);
  EXPECT_FALSE(PortLayer.PortOpenResult);
  EXPECT_FALSE(PortCarrier());
  EXPECT_EQ(PortReceiveByte(), 0);
  EXPECT_TRUE(PortSendByte('x'));  // nothing to send it to; no harm
}

// The functions (AH) and ports (DX) of the FOSSIL calls body makes.
std::vector<std::pair<uint8_t, uint16_t>> FossilCallsOf(const std::function<void()>& body) {
  std::vector<platform::Registers> log;
  platform::RecordFossilCalls(&log);
  body();
  platform::RecordFossilCalls(nullptr);
  std::vector<std::pair<uint8_t, uint16_t>> calls;
  for (const auto& r : log) calls.emplace_back(r.Ah(), r.dx);
  return calls;
}

TEST_F(PortTest, FossilCallsComeInTheirOrder) {
  using Calls = std::vector<std::pair<uint8_t, uint16_t>>;
  SelectFossilDriver();
  std::vector<platform::Registers> open;
  platform::RecordFossilCalls(&open);
  OpenPort(3);
  platform::RecordFossilCalls(nullptr);
  // Deinitialise, then initialise with BX = 0, on the driver's own port number.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].Ah(), 0x05);
  EXPECT_EQ(open[1].Ah(), 0x04);
  EXPECT_EQ(open[1].bx, 0);
  EXPECT_EQ(open[0].dx, 2);
  EXPECT_EQ(open[1].dx, 2);
  // A receive asks for the status first and takes a byte only when one is there.
  EXPECT_EQ(FossilCallsOf([] { EXPECT_EQ(PortReceiveByte(), 0); }), (Calls{{0x03, 2}}));
  lines[3]->Feed("r");
  EXPECT_EQ(FossilCallsOf([] { EXPECT_EQ(PortReceiveByte(), 'r'); }), (Calls{{0x03, 2}, {0x02, 2}}));
  EXPECT_EQ(FossilCallsOf([] { PortDrain(); }), (Calls{{0x08, 2}}));
  EXPECT_EQ(FossilCallsOf([] { PortClose(1); }), (Calls{{0x05, 2}}));  // the argument is not used
}

TEST_F(PortTest, ReceiveWithNothingWaitingIsZeroOnEitherDriver) {
  SelectFossilDriver();
  OpenPort(1);
  EXPECT_FALSE(PortByteWaiting());
  EXPECT_EQ(PortReceiveByte(), 0);
  lines[1]->Feed("\x7F");
  EXPECT_TRUE(PortByteWaiting());
  EXPECT_EQ(PortReceiveByte(), 0x7F);  // an in-memory line passes bytes as they are
  PortClose(1);
  EXPECT_TRUE(lines[1]->closed);

  ResetPortLayer();
  OpenInternal(1);
  platform::ServiceMachine();
  EXPECT_FALSE(PortByteWaiting());
  EXPECT_EQ(PortReceiveByte(), 0);
}

TEST_F(PortTest, InternalByteWaitingWithOneByteAndWithAFullBuffer) {
  OpenInternal(1);
  ASSERT_TRUE(PortLayer.PortOpenResult);
  lines[1]->Feed("1");
  platform::ServiceMachine();
  EXPECT_TRUE(PortByteWaiting());
  EXPECT_EQ(PortReceiveByte(), '1');
  EXPECT_FALSE(PortByteWaiting());
  lines[1]->Feed(std::string(2048, 'f'));
  platform::ServiceMachine();
  EXPECT_EQ(UartDriver.Ports[0].Status.load() & kReceiveFull, kReceiveFull);
  EXPECT_TRUE(PortByteWaiting());
}

// A loop that looks for a key and never waits still has the caller's bytes taken in, within
// a bounded number of looks.
TEST_F(PortTest, InternalLooksWithoutAWaitTakeTheLineIn) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  platform::SetLineFactory([&](int) { return platform::OpenRawLine(in[0], out[1]); });
  OpenInternal(1);
  ASSERT_EQ(write(in[1], "k", 1), 1);
  int looks = 1;
  while (!PortByteWaiting() && looks < 1000) ++looks;
  EXPECT_LE(looks, 128);
  EXPECT_EQ(PortReceiveByte(), 'k');
  ResetPortLayer();
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

// A line read dry is looked at again only once the program has waited (the wait watches it), and
// a wait while the driver's buffer holds a byte does not block at all.
TEST_F(PortTest, InternalLineReadDryIsLookedAtAfterTheNextWait) {
  struct CountingClock : platform::Clock {
    platform::DosTime Now() override { return {}; }
    void Idle(int) override { ++idles; }
    void Sleep(int) override {}
    int idles = 0;
  } clock;
  platform::Clock* const savedClock = platform::ThePc().clock;
  platform::ThePc().clock = &clock;
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  platform::SetLineFactory([&](int) { return platform::OpenRawLine(in[0], out[1]); });
  OpenInternal(1);
  ASSERT_EQ(write(in[1], "a", 1), 1);
  platform::BeforeWait();
  ASSERT_TRUE(UartByteWaiting(1));
  EXPECT_EQ(PortReceiveByte(), 'a');
  ASSERT_EQ(write(in[1], "b", 1), 1);
  platform::BeforeWait();
  EXPECT_FALSE(UartByteWaiting(1));
  platform::IdleWait(10);
  EXPECT_EQ(clock.idles, 1);
  platform::BeforeWait();
  EXPECT_TRUE(UartByteWaiting(1));
  platform::IdleWait(10);
  EXPECT_EQ(clock.idles, 1);
  EXPECT_EQ(PortReceiveByte(), 'b');
  ResetPortLayer();
  platform::ThePc().clock = savedClock;
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

TEST_F(PortTest, Com3UsesItsDefaultBaseAndIrq) {
  OpenInternal(3);
  ASSERT_TRUE(PortLayer.PortOpenResult);
  EXPECT_EQ(platform::Inb(0x3E8 + 4), 0x0B);
  EXPECT_EQ(platform::GetVector(0x0C), &UartInterruptHandler);
  EXPECT_TRUE(PortSendByte('3'));
  EXPECT_EQ(lines[3]->sent, "3");
  EXPECT_EQ(lines[3]->speed, 19200u);
}

TEST_F(PortTest, InternalSendAndCloseThroughTheChip) {
  OpenInternal(1);
  for (char c : std::string("bytes out")) EXPECT_TRUE(PortSendByte(static_cast<uint8_t>(c)));
  EXPECT_TRUE(PortCarrier());
  PortDrain();
  EXPECT_EQ(lines[1]->sent, "bytes out");
  platform::DrainComLine(1);
  EXPECT_GE(lines[1]->drains, 1);
  PortClose(1);
  EXPECT_FALSE(lines[1]->closed);  // the line is the board's
  platform::UnplugComLine(1);
  EXPECT_TRUE(lines[1]->closed);
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0x10);
  EXPECT_EQ(platform::Inb(0x3F8 + 4) & 0x01, 0x01);  // DTR on
}

// A serial device at 9600 bits per second behind COM1.
class PacedPortTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    pacedLines = true;
    OpenInternal(1);
    SetPortSpeed(9600);
  }
  static double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(PacedPortTest, EachByteWaitsUntilTheOneBeforeHasBeenTaken) {
  const std::string text = "paced bytes";
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_TRUE(PortSendByte(static_cast<uint8_t>(text[i])));
    // Written only once the holding register was free: the byte before it is on the wire.
    EXPECT_GE(lines[1]->sent.size(), i) << "after byte " << i;
  }
  PortDrain();
  platform::DrainComLine(1);
  EXPECT_EQ(lines[1]->sent, text);
  EXPECT_GE(MsSince(start), (text.size() - 1) * 1.04);
}

TEST_F(PacedPortTest, SendingWaitsWhileTheModemHoldsCtsLow) {
  lines[1]->cts = false;
  platform::ServiceMachine();
  const auto start = std::chrono::steady_clock::now();
  double raisedAtMs = -1;
  lines[1]->onEmpty = [&](testsupport::MemoryLine& l) {
    if (!l.cts && MsSince(start) >= 30) {
      l.cts = true;
      raisedAtMs = MsSince(start);
    }
  };
  EXPECT_TRUE(PortSendByte('c'));
  EXPECT_GE(raisedAtMs, 30);
  EXPECT_GE(MsSince(start), raisedAtMs);
  PortDrain();
  platform::DrainComLine(1);
  EXPECT_EQ(lines[1]->sent, "c");
}

TEST_F(PacedPortTest, CarrierLostWhileCtsIsLowLeavesTheByteUnsent) {
  lines[1]->cts = false;
  platform::ServiceMachine();
  const auto start = std::chrono::steady_clock::now();
  lines[1]->onEmpty = [&](testsupport::MemoryLine& l) {
    if (MsSince(start) >= 20) l.carrier = false;
  };
  EXPECT_FALSE(PortSendByte('x'));
  PortDrain();
  platform::DrainComLine(1);
  EXPECT_EQ(lines[1]->sent, "");
}

TEST_F(PortTest, InternalSendWithoutCarrierLeavesTheByteUnsent) {
  OpenInternal(1);
  platform::InstallUart(0x3F8, 4, nullptr);  // the cable pulled: CTS low and no carrier
  EXPECT_FALSE(PortSendByte('x'));
  EXPECT_EQ(UartDriver.Ports[0].Status.load() & kTransmitEmpty, kTransmitEmpty);
}

TEST_F(PortTest, InternalSendAfterAHangUpGoesNowhereWithoutWaiting) {
  OpenInternal(1);
  lines[1]->carrier = false;
  platform::ServiceMachine();
  EXPECT_FALSE(PortCarrier());
  EXPECT_TRUE(PortSendByte('x'));  // the exit's last lines: the modem takes them, nobody hears them
  PortDrain();
  PortClose(1);
  platform::UnplugComLine(1);
  EXPECT_TRUE(lines[1]->closed);
}

TEST_F(PortTest, InternalOpenClosesWhatWasOpen) {
  OpenInternal(1);
  ASSERT_TRUE(UartDriver.Ports[0].Open);
  OpenInternal(2);
  EXPECT_FALSE(UartDriver.Ports[0].Open);
  EXPECT_TRUE(UartDriver.Ports[1].Open);
  EXPECT_EQ(platform::GetVector(0x0B), &UartInterruptHandler);
}

TEST_F(PortTest, InternalWithoutPortTableOpensNothing) {
  SelectInternalDriver();
  uint16_t bases[4];
  uint8_t irqs[4];
  GetPortTable(bases, irqs);
  EXPECT_EQ(bases[0], 0);
  platform::FitComPort(1, bases[0], irqs[0]);  // where the empty table looks: no chip there
  OpenPort(1);
  EXPECT_FALSE(PortLayer.PortOpenResult);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(PortReceiveByte(), 0);
}

TEST_F(PortTest, InternalOpenWhereNoChipAnswersFails) {
  refuse = true;  // the COM port's line cannot be opened: this PC has no such port
  const auto bios = platform::GetVector(0x0C);
  OpenInternal(1);
  EXPECT_FALSE(PortLayer.PortOpenResult);
  EXPECT_EQ(platform::Inb(0x3F8 + 1), 0xFF);  // nothing answers there
  EXPECT_EQ(platform::GetVector(0x0C), bios);
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0x10);
  EXPECT_TRUE(PortSendByte('x'));  // the exit's last lines go nowhere, without waiting
  PortDrain();
  PortClose(1);
}

}  // namespace

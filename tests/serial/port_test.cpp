// The port layer on both drivers, with in-memory lines behind the COM ports.
#include "serial/port.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/fossil.h"
#include "platform/line.h"
#include "platform/machine.h"
#include "platform/program_end.h"
#include "serial/uart.h"
#include "tests/support/door_fixture.h"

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
      owned[port] = std::make_unique<platform::MemoryLine>();
      lines[port] = owned[port].get();
      return std::make_unique<LineView>(*lines[port]);
    });
  }
  void TearDown() override {
    ResetPortLayer();
    platform::SetLineFactory(nullptr);
  }
  void OpenInternal(uint8_t port) {
    SetPortTable(DefaultPortBase, DefaultPortIrq);
    SelectInternalDriver();
    OpenPort(port);
    SetPortSpeed(19200);
  }

  std::map<int, std::unique_ptr<platform::MemoryLine>> owned;
  std::map<int, platform::MemoryLine*> lines;
  bool refuse = false;
};

TEST(FossilSpeed, CodesForEverySpeed) {
  struct Case {
    uint32_t speed;
    uint8_t code;
  };
  const Case cases[] = {{300, 0x43},   {600, 0x63},   {1200, 0x83},  {2400, 0xA3},   {4800, 0xC3},
                        {9600, 0xE3},  {19200, 0x03}, {38400, 0x23}, {57600, 0x43},  {76800, 0x63},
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
  PortSendByte('k');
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
  PortSendByte('x');  // nothing to send it to; no harm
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
  EXPECT_EQ(UartDriver.Ports[0].Status.load() & ReceiveFull, ReceiveFull);
  EXPECT_TRUE(PortByteWaiting());
}

TEST_F(PortTest, Com3UsesItsDefaultBaseAndIrq) {
  OpenInternal(3);
  ASSERT_TRUE(PortLayer.PortOpenResult);
  EXPECT_EQ(platform::Inb(0x3E8 + 4), 0x0B);
  EXPECT_EQ(platform::GetVector(0x0C), &UartInterruptHandler);
  PortSendByte('3');
  EXPECT_EQ(lines[3]->sent, "3");
  EXPECT_EQ(lines[3]->speed, 19200u);
}

TEST_F(PortTest, InternalSendAndCloseThroughTheChip) {
  OpenInternal(1);
  for (char c : std::string("bytes out")) PortSendByte(static_cast<uint8_t>(c));
  EXPECT_TRUE(PortCarrier());
  PortDrain();
  EXPECT_EQ(lines[1]->sent, "bytes out");
  EXPECT_GE(lines[1]->drains, 1);
  PortClose(1);
  EXPECT_TRUE(lines[1]->closed);
  EXPECT_EQ(platform::Inb(0x21) & 0x10, 0x10);
  EXPECT_EQ(platform::Inb(0x3F8 + 4) & 0x01, 0x01);  // DTR on
}

TEST_F(PortTest, InternalSendWithoutCarrierEndsTheProgram) {
  OpenInternal(1);
  platform::InstallUart(0x3F8, 4, nullptr);  // the cable pulled: CTS low and no carrier
  bool sent = false;
  EXPECT_EQ(platform::RunProgram([&] {
              PortSendByte('x');
              sent = true;
            }),
            0);
  EXPECT_FALSE(sent);
}

TEST_F(PortTest, InternalSendAfterAHangUpGoesNowhereWithoutWaiting) {
  OpenInternal(1);
  lines[1]->carrier = false;
  platform::ServiceMachine();
  EXPECT_FALSE(PortCarrier());
  PortSendByte('x');  // the exit's last lines: the modem takes them and nobody hears them
  PortDrain();
  PortClose(1);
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
  OpenPort(1);
  EXPECT_FALSE(PortLayer.PortOpenResult);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(PortReceiveByte(), 0);
}

}  // namespace

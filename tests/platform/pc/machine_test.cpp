// The emulated PC as a program sees it through the ports: which chip answers where, the
// interrupt line from a chip's causes to the controller's request register, and a caller's
// hang-up reaching the modem status register.
#include "platform/pc/machine.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/host/line_kinds.h"
#include "tests/support/memory_line.h"

namespace {

using platform::Inb;
using platform::Outb;

constexpr uint16_t kCom1 = 0x3F8, kCom3 = 0x3E8;

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetMachine(); }
  void TearDown() override { platform::ResetMachine(); }

  static testsupport::MemoryLine* Plug(uint16_t base, uint8_t irq) {
    auto owned = std::make_unique<testsupport::MemoryLine>();
    testsupport::MemoryLine* raw = owned.get();
    platform::InstallUart(base, irq, std::move(owned));
    return raw;
  }
  // The chip's interrupt output reaches the bus (OUT2), IRQ 4 unmasked at the master, and the
  // master's command port shows its request register; interrupts stay off, so requests wait.
  static void WireIrq4(uint16_t base) {
    Outb(base + 4, 0x08);
    Outb(0x21, Inb(0x21) & ~0x10);
    Outb(0x20, 0x0A);
    platform::DisableInterrupts();
  }
  static bool Irq4Requested() { return (Inb(0x20) & 0x10) != 0; }
};

TEST_F(MachineTest, AReadThatClearsTheCauseTakesTheRequestBack) {
  struct Case {
    const char* name;
    uint8_t enable;
    std::function<void(testsupport::MemoryLine&)> raise;
    uint16_t clearingRegister;
  };
  const Case cases[] = {
      {"transmitter empty, read out of the identification", 0x02, [](testsupport::MemoryLine&) {}, 2},
      {"received data, read out of the data register", 0x01,
       [](testsupport::MemoryLine& line) {
         line.Feed("x");
         platform::ServiceMachine();
       },
       0},
      {"modem status change, read out of the modem status", 0x08,
       [](testsupport::MemoryLine& line) {
         line.cts = false;
         platform::ServiceMachine();
       },
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ResetMachine();
    testsupport::MemoryLine* line = Plug(kCom1, 4);
    platform::SetVector(0x0C, [] {
      Inb(kCom1 + 2);
      Outb(0x20, 0x20);
    });
    WireIrq4(kCom1);
    Outb(kCom1 + 1, c.enable);
    c.raise(*line);
    ASSERT_TRUE(Irq4Requested());
    Inb(kCom1 + c.clearingRegister);
    EXPECT_FALSE(Irq4Requested());
    // Nothing is left to interrupt for once interrupts are on again.
    const uint64_t before = platform::InterruptsTaken();
    platform::EnableInterrupts();
    EXPECT_EQ(platform::InterruptsTaken(), before);
  }
}

bool pulseInHandler = false;
int handlerCalls = 0;

// A handler that leaves the transmitter's cause pending; on its first call it may write the
// enable off and on again, as the driver does for a fresh edge.
void PulsingHandler() {
  if (pulseInHandler && handlerCalls == 0) {
    Outb(kCom1 + 1, 0x00);
    Outb(kCom1 + 1, 0x02);
  }
  ++handlerCalls;
  Outb(0x20, 0x20);
}

// The output held high all through a handler is no new request for the edge-triggered
// controller; dropped and raised inside it, it is, and the handler runs again.
TEST_F(MachineTest, AnEnablePulsedInsideTheHandlerRequestsAgain) {
  struct Case {
    const char* name;
    bool pulse;
    int calls;
  };
  const Case cases[] = {{"pulsed", true, 2}, {"left alone", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ResetMachine();
    Plug(kCom1, 4);
    platform::SetVector(0x0C, PulsingHandler);
    pulseInHandler = c.pulse;
    handlerCalls = 0;
    WireIrq4(kCom1);
    Outb(kCom1 + 1, 0x02);  // the holding register is empty: the output rises
    platform::EnableInterrupts();
    EXPECT_EQ(handlerCalls, c.calls);
  }
}

TEST_F(MachineTest, ChipsSharingAnIrqHoldItRequestedWhileEitherIsHigh) {
  testsupport::MemoryLine* com1 = Plug(kCom1, 4);
  Plug(kCom3, 4);
  WireIrq4(kCom1);
  Outb(kCom3 + 4, 0x08);
  Outb(kCom1 + 1, 0x01);
  com1->Feed("x");
  platform::ServiceMachine();
  ASSERT_TRUE(Irq4Requested());
  // COM3 raises and drops its own output; COM1's keeps the shared line up.
  Outb(kCom3 + 1, 0x02);
  Outb(kCom3 + 1, 0x00);
  EXPECT_TRUE(Irq4Requested());
  Inb(kCom1);
  EXPECT_FALSE(Irq4Requested());
}

TEST_F(MachineTest, OverlappingAddressesGoToTheControllersAndThenToTheFirstChipInstalled) {
  platform::InstallUart(kCom1, 4, nullptr);
  platform::InstallUart(kCom1 + 4, 3, nullptr);  // its line control is the first chip's scratch
  Outb(kCom1 + 7, 0x11);
  Outb(kCom1 + 4 + 7, 0x22);  // the second chip's own scratch
  EXPECT_EQ(Inb(kCom1 + 7), 0x11);
  EXPECT_EQ(Inb(kCom1 + 4 + 7), 0x22);

  platform::InstallUart(0x20, 4, nullptr);  // over the master controller's two ports
  Outb(0x27, 0x33);
  EXPECT_EQ(Inb(0x21), 0xB8);  // the mask the BIOS left
  EXPECT_EQ(Inb(0x27), 0x33);
}

// A caller on a real descriptor: the wake set shows the hang-up, and one service later the chip
// has lost carrier detect.
TEST_F(MachineTest, AHangUpOnTheLineDropsCarrierDetectAtTheNextService) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<platform::Line>(int& callerEnd)> open;
    std::function<void(int& callerEnd)> hangUp;
  };
  auto telnetCaller = [](int& callerEnd) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    callerEnd = sv[1];
    return platform::OpenTelnetLine(sv[0]);
  };
  auto closeCallerEnd = [](int& callerEnd) {
    close(callerEnd);
    callerEnd = -1;
  };
  const Case cases[] = {
      {"telnet caller shuts down their side", telnetCaller,
       [](int& callerEnd) { shutdown(callerEnd, SHUT_WR); }},
      {"telnet caller closes the connection", telnetCaller, closeCallerEnd},
      {"the other side of a pty closes",
       [](int& callerEnd) {
         int slave = -1;
         char name[256] = {};
         EXPECT_EQ(openpty(&callerEnd, &slave, name, nullptr, nullptr), 0);
         auto line = platform::OpenDeviceLine(name);
         close(slave);
         return line;
       },
       closeCallerEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ResetMachine();
    int callerEnd = -1;
    platform::InstallUart(kCom1, 4, c.open(callerEnd));
    platform::ServiceMachine();
    ASSERT_EQ(Inb(kCom1 + 6) & 0x80, 0x80);
    c.hangUp(callerEnd);
    platform::ServiceMachine();
    EXPECT_EQ(Inb(kCom1 + 6) & 0x80, 0x00);
    platform::ResetMachine();
    if (callerEnd >= 0) close(callerEnd);
  }
}

}  // namespace

// A caller who hangs up while the door's output waits for clear-to-send, on the internal driver:
// the port layer reports the byte unsent and the door ends the visit, its exit steps closing the
// connection as on any other end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/console.h"
#include "door/door_state.h"
#include "platform/pc/board.h"
#include "platform/pc/machine.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/support/com_port.h"
#include "tests/support/memory_line.h"

namespace {

TEST(HangUp, WhileOutputWaitsForClearToSendEndsTheVisit) {
  platform::ResetProgramEnd();
  door::ResetDoorLayer();
  serial::ResetPortLayer();
  testsupport::MemoryLine caller;
  platform::SetLineFactory([&](int) -> std::unique_ptr<platform::Line> {
    return std::make_unique<testsupport::LineView>(caller);
  });
  testsupport::OpenDefaultComPort(1, false, 19200);
  ASSERT_TRUE(serial::PortLayer.PortOpenResult);
  auto& s = door::DoorState;
  s.PortOpen = true;
  s.ComPort = 1;
  s.LocalMode = false;

  door::SendToPort("a");
  caller.cts = false;  // the modem holds the door back, then the caller is gone
  int looks = 0;
  caller.onEmpty = [&](testsupport::MemoryLine& l) {
    if (++looks > 3) l.carrier = false;
  };
  platform::ServiceMachine();
  bool rest = false;
  EXPECT_EQ(platform::RunProgram([&] {
              platform::InstallExitStep([] { door::CloseConnection(); });
              door::SendToPort("bc");
              rest = true;
            }),
            0);
  EXPECT_FALSE(rest);
  EXPECT_EQ(caller.sent, "a");
  EXPECT_TRUE(caller.closed);

  serial::ResetPortLayer();
  platform::SetLineFactory(nullptr);
  platform::ResetProgramEnd();
}

}  // namespace

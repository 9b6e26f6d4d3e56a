// INFO.<n>, VORN's hand-off file, as start-up reads it, then the status line and the sysop's
// information screen that show it and a first key wait on the caller's line it names.
#include <memory>

#include "door/console.h"
#include "door/door_state.h"
#include "door/startup.h"
#include "door/sysop.h"
#include "fuzz/fuzz_support.h"
#include "platform/pc/line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  testsupport::FakePc pc = FreshProgram();
  EnterScratchDirectory();
  PutFile("NODE1.DAT", "BBSTYPE QBBS\r\nSTATUS ON\r\n");
  PutFile("INFO.1", AsText(data, size));
  platform::ThePc().args = {"1"};
  pc.keyboard.Type(" ");
  // Whatever port the file names has a caller behind it, who types one key.
  platform::SetLineFactory([](int) -> std::unique_ptr<platform::Line> {
    auto line = std::make_unique<testsupport::MemoryLine>();
    line->Feed("x");
    return line;
  });
  RunQuietly([] {
    door::DoorStartup();
    const door::DoorStateRecord& s = door::DoorState;
    FUZZ_CHECK(s.UserFirstName.size() <= 30 && s.UserLastName.size() <= 30);
    FUZZ_CHECK(s.LocalMode == (s.ComPort == 0));
    door::ShowBbsInfo();
    door::GetKey();
  });
  platform::SetLineFactory(nullptr);
  return 0;
}

// NODE<n>.DAT as door start-up reads it, then what the sysop's screens make of it.
#include <fuzzer/FuzzedDataProvider.h>

#include "door/door_state.h"
#include "door/startup.h"
#include "door/sysop.h"
#include "fuzz/fuzz_support.h"

namespace {
// A local caller, so that start-up goes past the node file and opens no port.
constexpr std::string_view kHandoff = "3\r\n2\r\n\r\n\r\n30\r\nLocal\r\nSysop\r\n0\r\n0\r\n0\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  testsupport::FakePc pc = FreshProgram();
  EnterScratchDirectory();
  PutFile("NODE1.DAT", AsText(data, size));
  PutFile("INFO.1", kHandoff);
  platform::ThePc().args = {"1"};
  pc.keyboard.Type(" ");
  RunQuietly([] {
    door::DoorStartup();
    const door::DoorStateRecord& s = door::DoorState;
    FUZZ_CHECK(s.BbsType <= 14);
    FUZZ_CHECK(s.DropPath.empty() || s.DropPath.back() == '\\');
    FUZZ_CHECK(s.DropPath.size() <= 81);
    door::DrawStatusLine();
    door::ShowBbsInfo();
  });
  return 0;
}

// bar.txt as GWCFG's announcement rewrites it: lines 3 to 18 kept, the four new ones after.
#include "fuzz/fuzz_support.h"
#include "installer/installer.h"

namespace {
constexpr std::string_view kNewLines =
    "  `%Gervik\r\n  `0Im so much `%..eLItE..............\r\n  `%Lumo\r\n  `2Shut up you lamer.\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  EnterScratchDirectory();
  PutFile("bar.txt", AsText(data, size));
  installer::GameDirectory.clear();
  RunQuietly(installer::AnnounceModule);
  FUZZ_CHECK(!FileThere("GORVIK.BAK"));
  const std::string bar = FileBytes("bar.txt");
  // Twenty whole lines, the last four the new ones.
  size_t lineEnds = 0;
  for (size_t at = 0; (at = bar.find("\r\n", at)) != std::string::npos; at += 2) ++lineEnds;
  FUZZ_CHECK(lineEnds == 20);
  FUZZ_CHECK(bar.size() >= kNewLines.size() && bar.substr(bar.size() - kNewLines.size()) == kNewLines);
  return 0;
}

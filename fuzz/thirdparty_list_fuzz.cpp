// 3RDPARTY.DAT as GWCFG reads it: an install on whatever list is there, then an uninstall.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "installer/installer.h"

namespace {

// The list as the installer leaves it is whole CR LF lines.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  FUZZ_CHECK(start == bytes.size());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FuzzedDataProvider input(data, size);
  const bool announce = input.ConsumeBool();
  const std::string list = input.ConsumeRemainingBytesAsString();

  testsupport::FakePc pc = FreshProgram();
  EnterScratchDirectory();
  // GWCFG runs in VORN's directory and remembers it as the current one.
  PutFile("GORVIK.CFG", "\r\n");
  PutFile("VORN.EXE", "");
  PutFile("LOGNOW.TXT", "news\r\n");
  PutFile("bar.txt", "a\r\nb\r\nc\r\n");
  PutFile("3RDPARTY.DAT", list);
  installer::InstallerDirectory.clear();
  // Enter keeps the directory; the pauses and the announcement question get their keys.
  pc.keyboard.Type(announce ? "\r  y   " : "\r  n   ");
  RunQuietly(installer::InstallModule);
  FUZZ_CHECK(FileThere("3RDPARTY.DAT"));

  FreshProgram();
  installer::InstallerDirectory.clear();
  pc.keyboard.Type("  n   ");
  RunQuietly(installer::UninstallModule);
  FUZZ_CHECK(!FileThere("3RDPARTY.HOL"));
  // No line naming the module's program is left.
  for (std::string line : Lines(FileBytes("3RDPARTY.DAT"))) {
    FUZZ_CHECK(installer::UpperCase(line).find("GORVIK.EXE") == std::string::npos);
  }
  return 0;
}

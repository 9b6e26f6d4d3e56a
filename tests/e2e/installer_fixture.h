#pragma once
// The VORN directory that the end-to-end GWCFG tests point GWCFG at.
#include <filesystem>

#include "tests/support/files.h"

namespace e2etest {

// 3RDPARTY.DAT with one other program's entry before ours.
inline constexpr const char* kOtherEntries =
    "; Add-on programs\r\nC:\\FISH\\FISH.EXE *\r\n`2Fishing Hole\r\n";

// VORN's files GWCFG reads and changes: the program, the list of add-on programs, the day's
// news and the bar's two speakers.
inline void LayVornForGwcfg(const std::filesystem::path& vorn) {
  std::filesystem::create_directories(vorn);
  testsupport::WriteFile(vorn / "VORN.EXE", "MZ");
  testsupport::WriteFile(vorn / "3RDPARTY.DAT", kOtherEntries);
  testsupport::WriteFile(vorn / "LOGNOW.TXT", "  `2The day begins.\r\n");
  testsupport::WriteFile(vorn / "bar.txt", "  `%Barak\r\n  `0Hello.\r\n  `%Mira\r\n  `2Hi.\r\n");
}

}  // namespace e2etest

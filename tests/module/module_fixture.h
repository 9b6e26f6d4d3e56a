#pragma once
// Module tests over VORN's files: a door console with a remote caller on an in-memory line,
// a fake clock whose pauses the test can watch, and a fresh VORN directory as the current one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/module.h"
#include "platform/pc/pc.h"
#include "tests/door/door_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace moduletest {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

// The names of every entry of a directory, sorted (to see that nothing was left behind).
inline std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class VornDirTest : public testsupport::DoorConsoleTest {
 protected:
  void SetUp() override {
    DoorConsoleTest::SetUp();
    platform::ThePc().clock = &fakeClock;
    module::ResetModule();
    dir = scratch_.Path();
    oldCwd = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    DoorConsoleTest::TearDown();
  }

  // True when some row of the local screen holds text.
  bool ScreenShows(const std::string& text) const {
    for (int row = 1; row <= platform::TextScreen::kRows; ++row) {
      if (platform::Screen().RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  testsupport::FakeClock fakeClock;
  testsupport::ScratchDir scratch_{"gorvik-module"};
  fs::path dir, oldCwd;
};

}  // namespace moduletest

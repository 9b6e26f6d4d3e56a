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
#include <utility>
#include <vector>

#include "door/door_state.h"
#include "door/guards.h"
#include "interpreters/interpreters.h"
#include "module/module.h"
#include "platform/pc/line.h"
#include "platform/pc/pc.h"
#include "serial/port.h"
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

// Whole visits in this process, each a fresh run of the program, in a fresh directory that
// stands for VORN's and is the current one.
class WholeVisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path();
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    serial::ResetPortLayer();
    platform::SetLineFactory(nullptr);
    fs::current_path(oldCwd_);
  }

  // The program's start-of-run state on a fresh fake PC with the given command line: the door
  // layer first, its port tables, the multitasker it finds, then the screen and the module.
  static testsupport::FakePc FreshRun(std::vector<std::string> args) {
    testsupport::FakePc pc = testsupport::InstallFakePc();
    door::ResetDoorLayer();
    serial::ResetPortLayer();
    door::DetectMultitasker();
    screen::ResetInterpreters();
    module::ResetModule();
    platform::ThePc().args = std::move(args);
    return pc;
  }

  testsupport::ScratchDir scratch_{"gorvik-visit"};
  fs::path dir_, oldCwd_;
};

}  // namespace moduletest

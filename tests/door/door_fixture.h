#pragma once
// A door console with the caller on an in-memory line and a test clock and keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "door/console.h"
#include "door/door_state.h"
#include "interpreters/interpreters.h"
#include "platform/pc/line.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/memory_line.h"
#include "tests/support/scratch_dir.h"

namespace testsupport {

// The PC of a door console test: a blank screen, the test's clock and keyboard, then the
// program end, the door layer, the screen interpreters and the port tables as a fresh run has
// them.
inline void ResetDoorPc(platform::Clock& clock, platform::Keyboard& keyboard) {
  platform::ThePc().screen = platform::TextScreen();
  platform::ThePc().clock = &clock;
  platform::ThePc().keyboard = &keyboard;
  platform::ResetProgramEnd();
  door::ResetDoorLayer();
  screen::ResetInterpreters();
  serial::ResetPortLayer();
}

class DoorConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorPc(clock, keyboard);
    line = &callerLine;
    platform::SetLineFactory(
        [this](int) -> std::unique_ptr<platform::Line> { return std::make_unique<LineView>(callerLine); });
    // The FOSSIL stand-in calls the line straight from the program's own steps.
    serial::SelectFossilDriver();
    serial::OpenPort(1);
    auto& s = door::DoorState;
    s.PortOpen = true;
    s.LocalMode = false;
    s.GraphicsMode = 2;
    s.StatusLineOn = false;
    s.TimeLeft = 60;
    s.StartHour = 12;
    // The caller's bytes run out: the visit ends rather than waiting for ever.
    line->onEmpty = [this](MemoryLine&) {
      if (keyboard.keys.empty() && ++emptyPolls > 1000) throw platform::ProgramEnd{98};
    };
  }
  void TearDown() override {
    serial::ResetPortLayer();
    platform::SetLineFactory(nullptr);
  }

  FakeClock clock;
  FakeKeyboard keyboard;
  MemoryLine callerLine;
  MemoryLine* line = nullptr;
  int emptyPolls = 0;
};

// A door console test run in a fresh directory of its own, which stands for VORN's directory.
class DoorDirectoryTest : public DoorConsoleTest {
 protected:
  void SetUp() override {
    DoorConsoleTest::SetUp();
    dir_ = scratch_.Path().string();
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    DoorConsoleTest::TearDown();
  }
  static void Put(const std::string& name, const std::string& bytes) { WriteFile(name, bytes); }
  static std::string FileText(const std::string& name) { return ReadFile(name); }
  ScratchDir scratch_{"gorvik-test"};
  std::string dir_;
  std::filesystem::path oldCwd_;
};

}  // namespace testsupport

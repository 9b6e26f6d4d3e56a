#pragma once
// A door console with the caller on an in-memory line and a test clock and keyboard.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "door/console.h"
#include "door/door_state.h"
#include "platform/line.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"
#include "serial/port.h"
#include "tests/support/fakes.h"

namespace testsupport {

// The port layer owns what it opens; this view lets a test keep the line after a close.
class LineView : public platform::Line {
 public:
  explicit LineView(platform::MemoryLine& target) : target_(target) {}
  void Send(const uint8_t* bytes, size_t count) override { target_.Send(bytes, count); }
  size_t Receive(uint8_t* bytes, size_t max) override { return target_.Receive(bytes, max); }
  bool ByteWaiting() override { return target_.ByteWaiting(); }
  bool Carrier() override { return target_.Carrier(); }
  platform::ModemLines Modem() override { return target_.Modem(); }
  bool Paced() override { return target_.Paced(); }
  void SetSpeed(uint32_t baud) override { target_.SetSpeed(baud); }
  void Flush() override { target_.Flush(); }
  void Drain() override { target_.Drain(); }
  void Close() override { target_.Close(); }

 private:
  platform::MemoryLine& target_;
};

class DoorConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ThePc().screen = platform::TextScreen();
    platform::ThePc().clock = &clock;
    platform::ThePc().keyboard = &keyboard;
    platform::ResetProgramEnd();
    door::ResetDoorLayer();
    screen::ResetInterpreters();
    serial::ResetPortLayer();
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
    line->onEmpty = [this](platform::MemoryLine&) {
      if (keyboard.keys.empty() && ++emptyPolls > 1000) throw platform::ProgramEnd{98};
    };
  }
  void TearDown() override {
    serial::ResetPortLayer();
    platform::SetLineFactory(nullptr);
  }

  FakeClock clock;
  FakeKeyboard keyboard;
  platform::MemoryLine callerLine;
  platform::MemoryLine* line = nullptr;
  int emptyPolls = 0;
};

// A door console test run in a fresh directory of its own, which stands for VORN's directory.
class DoorDirectoryTest : public DoorConsoleTest {
 protected:
  void SetUp() override {
    DoorConsoleTest::SetUp();
    char pattern[] = "/tmp/gorvik-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    std::filesystem::remove_all(dir_);
    DoorConsoleTest::TearDown();
  }
  static void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string FileText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string dir_;
  std::filesystem::path oldCwd_;
};

}  // namespace testsupport

#pragma once
// A door console with the caller on an in-memory line and a test clock and keyboard.
#include <gtest/gtest.h>

#include <memory>

#include "door/console.h"
#include "door/door_state.h"
#include "platform/line.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"
#include "serial/port.h"
#include "tests/support/fakes.h"

namespace testsupport {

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
    auto owned = std::make_unique<platform::MemoryLine>();
    line = owned.get();
    auto shared = std::make_shared<std::unique_ptr<platform::MemoryLine>>(std::move(owned));
    platform::SetLineFactory([shared](int) -> std::unique_ptr<platform::Line> { return std::move(*shared); });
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
  platform::MemoryLine* line = nullptr;
  int emptyPolls = 0;
};

}  // namespace testsupport

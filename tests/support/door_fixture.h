#pragma once
// A door console with the caller on an in-memory line and a test clock and keyboard.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "door/console.h"
#include "door/door_state.h"
#include "platform/line.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"
#include "serial/port.h"

namespace testsupport {

class StepClock : public platform::Clock {
 public:
  platform::DosTime Now() override { return time; }
  void Idle(int ms) override { Advance(ms); }
  void Sleep(int ms) override { Advance(ms); }
  void Advance(int ms) {
    int64_t h = ((time.hour * 60 + time.minute) * 60 + time.second) * 100 + time.hundredth + ms / 10;
    h %= 8640000;
    time.hundredth = static_cast<int>(h % 100);
    time.second = static_cast<int>(h / 100 % 60);
    time.minute = static_cast<int>(h / 6000 % 60);
    time.hour = static_cast<int>(h / 360000);
  }
  platform::DosTime time{12, 0, 0, 0};
};

class ScriptKeyboard : public platform::Keyboard {
 public:
  bool KeyPressed() override { return !keys.empty(); }
  uint8_t ReadKey() override {
    if (keys.empty()) throw platform::ProgramEnd{99};
    uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  std::deque<uint8_t> keys;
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

  StepClock clock;
  ScriptKeyboard keyboard;
  platform::MemoryLine* line = nullptr;
  int emptyPolls = 0;
};

}  // namespace testsupport

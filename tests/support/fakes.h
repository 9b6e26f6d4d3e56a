#pragma once
// Fakes of the platform layer's clock and keyboard, and a helper that puts them in the PC.
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc/pc.h"

namespace testsupport {

// A clock that only moves when the program idles (or the test says so). A program that waits
// on it for longer than a day and a bit, or for millions of pauses, waits for something that
// never comes: the clock ends it with kRanAway, so that a broken wait fails instead of hanging.
class FakeClock : public platform::Clock {
 public:
  static constexpr int kRanAway = 97;
  static constexpr int64_t kMostMs = 26LL * 3600 * 1000;
  static constexpr int kMostPauses = 2000000;

  platform::DosTime Now() override;
  // Lets maxMs pass (at least 1 ms, as a real wait does, so that busy waits end), then calls
  // onIdle.
  void Idle(int maxMs) override;
  // Lets ms pass, then calls onSleep.
  void Sleep(int ms) override;
  // A wait for another program is a Sleep: it lets ms pass, then calls onSleep.
  void Await(int ms, const std::function<void(int)>&) override { Sleep(ms); }

  void Set(int hour, int minute, int second, int hundredth = 0);
  void Set(const platform::DosTime& time) { Set(time.hour, time.minute, time.second, time.hundredth); }
  void Advance(int64_t ms);  // wraps past midnight
  int64_t MsOfDay() const { return msOfDay_; }

  int idleCalls = 0;
  int64_t idledMs = 0;  // the sum of what Idle let pass
  std::function<void(FakeClock&)> onIdle;
  int sleepCalls = 0;
  int64_t sleptMs = 0;
  std::function<void(FakeClock&)> onSleep;

 private:
  void EndIfRanAway() const;
  int64_t msOfDay_ = 12 * 3600 * 1000;  // noon
};

// A keyboard fed by the test. An empty queue never makes the program wait: ReadKey calls
// onEmpty (which may type more), and if still nothing is there it ends the program with code
// 99, so that a test missing keys fails instead of hanging.
class FakeKeyboard : public platform::Keyboard {
 public:
  static constexpr int kOutOfKeys = 99;
  bool KeyPressed() override { return !keys.empty(); }
  uint8_t ReadKey() override;

  void Type(std::string_view text);
  void TypeExtended(uint8_t scan);  // 0 then the scan code

  std::deque<uint8_t> keys;
  int reads = 0;
  std::function<void(FakeKeyboard&)> onEmpty;
};

struct FakePc {
  FakeClock& clock;
  FakeKeyboard& keyboard;
  std::vector<std::pair<int, int>>& beeps;  // (hz, ms) of every Beep
};

// A fresh PC for a test: a blank screen, a new fake clock (noon) and keyboard (empty), no view,
// beeps recorded, no program path or arguments, no watched descriptors, and the program end
// state reset (no exit steps, no end request).
FakePc InstallFakePc();

}  // namespace testsupport

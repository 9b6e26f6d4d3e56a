/*
 * Tests reading the time as hundredths since midnight and pausing for a number of hundredths,
 * against a clock that moves only when waited on. The fixture installs that clock before each
 * test, and the delays then advance it themselves, so no real time passes. The clock's totals and
 * a hook's call counter show how the wait was made.
 */
#include "door/dos_time.h"

#include <gtest/gtest.h>

#include "platform/pc/pc.h"
#include "platform/program/program_end.h"

namespace {

// A DOS clock that stands still until the program waits on it.
class TestClock : public platform::Clock {
 public:
  void Set(int hour, int minute, int second, int hundredth) {
    ms_ = (((hour * 60 + minute) * 60 + second) * 100 + hundredth) * int64_t{10};
  }
  platform::DosTime Now() override {
    // Whole days drop out here, so a wait past 23:59:59.99 reads as early morning while ms_ keeps
    // growing.
    int64_t h = (ms_ / 10) % 8640000;
    return {static_cast<int>(h / 360000), static_cast<int>(h / 6000 % 60), static_cast<int>(h / 100 % 60),
            static_cast<int>(h % 100)};
  }
  // Counts towards waitedMs but not sleeps, which lets a test tell idling from a sleep.
  void Idle(int maxMs) override { Advance(maxMs); }
  void Sleep(int ms) override {
    ++sleeps;
    Advance(ms);
  }
  int64_t waitedMs = 0;
  int sleeps = 0;

 private:
  void Advance(int ms) {
    ms_ += ms;
    waitedMs += ms;
  }
  int64_t ms_ = 0;
};

int beforeWaitCalls = 0;

class DosTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool hooked = false;
    // Added once per process; only the counter starts afresh for each test.
    if (!hooked) platform::AddBeforeWaitHook([] { ++beforeWaitCalls; });
    hooked = true;
    beforeWaitCalls = 0;
    platform::ThePc().clock = &clock_;
  }
  void TearDown() override {
    platform::ThePc().clock = nullptr;
    platform::ResetProgramEnd();
  }
  TestClock clock_;
};

TEST_F(DosTimeTest, HundredthsSinceMidnight) {
  clock_.Set(12, 34, 56, 78);
  EXPECT_EQ(door::Hundredths(), ((12 * 60 + 34) * 60 + 56) * 100 + 78);
  clock_.Set(23, 59, 59, 99);
  EXPECT_EQ(door::Hundredths(), 8639999);
}

TEST_F(DosTimeTest, DelayOfNothingReturnsAtOnce) {
  clock_.Set(10, 0, 0, 0);
  EXPECT_EQ(door::DelayHundredths(0), 3600000);
  EXPECT_EQ(door::DelayHundredths(-5), 3600000);
  EXPECT_EQ(clock_.waitedMs, 0);
  EXPECT_EQ(beforeWaitCalls, 0);
}

// The end is one hundredth beyond start plus n, modulo a day: 8639995 + 10 + 1 = 8640006, which
// reads as 6 after 110 ms.
TEST_F(DosTimeTest, DelayEndsPastTheTarget) {
  struct Case {
    const char* name;
    int hour, minute, second, hundredth;
    int32_t n;
    int32_t expectedEnd;
  };
  const Case cases[] = {
      {"midday", 12, 0, 0, 0, 100, 4320101},
      {"over midnight", 23, 59, 59, 95, 10, 6},
      {"one hundredth", 0, 0, 0, 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(c.hour, c.minute, c.second, c.hundredth);
    clock_.waitedMs = 0;
    clock_.sleeps = 0;
    beforeWaitCalls = 0;
    EXPECT_EQ(door::DelayHundredths(c.n), c.expectedEnd);
    EXPECT_EQ(clock_.waitedMs, (c.n + 1) * 10);  // the processor was given away throughout,
    EXPECT_EQ(clock_.sleeps, 1);                 // in one pause to the deadline
    EXPECT_EQ(beforeWaitCalls, 1);
  }
}

TEST_F(DosTimeTest, EndRequestEndsADelay) {
  clock_.Set(12, 0, 0, 0);
  platform::RequestEnd();
  EXPECT_THROW(door::DelayHundredths(100), platform::ProgramEnd);
}

}  // namespace

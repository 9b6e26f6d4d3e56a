#include "tests/support/fakes.h"

#include <gtest/gtest.h>

#include "platform/program/program_end.h"

namespace {

using platform::DosTime;

TEST(FakeClock, IdleAdvancesAcrossMidnight) {
  struct Case {
    const char* name;
    DosTime start;
    int ms;
    DosTime expected;
  };
  // Time is kept in hundredths and wraps at midnight: 23:59:59.95 plus 100 ms is 24:00:00.05,
  // which reads as 0:00:00.05.
  const Case cases[] = {
      {"within a second", {12, 0, 0, 0}, 250, {12, 0, 0, 25}},
      {"into the next hour", {9, 59, 59, 99}, 10, {10, 0, 0, 0}},
      {"over midnight", {23, 59, 59, 95}, 100, {0, 0, 0, 5}},
      {"a whole day", {10, 30, 0, 0}, 24 * 3600 * 1000, {10, 30, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeClock clock;
    clock.Set(c.start);
    clock.Idle(c.ms);
    DosTime now = clock.Now();
    EXPECT_EQ(now.hour, c.expected.hour);
    EXPECT_EQ(now.minute, c.expected.minute);
    EXPECT_EQ(now.second, c.expected.second);
    EXPECT_EQ(now.hundredth, c.expected.hundredth);
  }
}

TEST(FakeClock, CountsIdlingAndCallsItsHook) {
  testsupport::FakeClock clock;
  int hooked = 0;
  clock.onIdle = [&](testsupport::FakeClock&) { ++hooked; };
  clock.Idle(0);
  clock.Idle(30);
  // Sleep moves the clock but counts as no idling and leaves the hook alone: 1 + 30 + 20 = 51 ms
  // past noon, of which 31 were idled.
  clock.Sleep(20);
  EXPECT_EQ(clock.idleCalls, 2);
  EXPECT_EQ(clock.idledMs, 31);  // an Idle(0) still lets a millisecond pass
  EXPECT_EQ(clock.sleepCalls, 1);
  EXPECT_EQ(hooked, 2);
  EXPECT_EQ(clock.MsOfDay(), 12 * 3600 * 1000 + 51);
}

TEST(FakeKeyboard, GivesTypedKeysThenEndsTheProgram) {
  testsupport::FakePc pc = testsupport::InstallFakePc();
  // The installed PC points into this very object, so it must stay alive and in place while code
  // under test uses it.
  EXPECT_EQ(platform::ThePc().keyboard, &pc.keyboard);
  EXPECT_EQ(platform::ThePc().clock, &pc.clock);
  pc.keyboard.Type("ab");
  pc.keyboard.TypeExtended(72);
  // The hook refills the queue once and then removes itself, so the next read that finds no key
  // ends the program instead of waiting for ever.
  pc.keyboard.onEmpty = [](testsupport::FakeKeyboard& k) {
    k.Type("z");
    k.onEmpty = nullptr;
  };
  const uint8_t expected[] = {'a', 'b', 0, 72, 'z'};
  for (uint8_t key : expected) EXPECT_EQ(pc.keyboard.ReadKey(), key);
  EXPECT_FALSE(pc.keyboard.KeyPressed());
  try {
    pc.keyboard.ReadKey();
    ADD_FAILURE() << "ReadKey returned";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.code, testsupport::FakeKeyboard::kOutOfKeys);
  }
  platform::Beep(925, 200);
  ASSERT_EQ(pc.beeps.size(), 1u);
  EXPECT_EQ(pc.beeps[0], std::make_pair(925, 200));
}

TEST(FakePc, InstallGivesAFreshPc) {
  testsupport::FakePc first = testsupport::InstallFakePc();
  first.keyboard.Type("left over");
  first.clock.Set(1, 2, 3);
  // Screen and arguments belong to the shared PC, not to the returned object, so a new install has
  // to clear them too.
  platform::Screen().Write("old");
  platform::ThePc().args = {"1"};
  testsupport::FakePc pc = testsupport::InstallFakePc();
  EXPECT_TRUE(pc.keyboard.keys.empty());
  EXPECT_EQ(pc.clock.Now().hour, 12);
  EXPECT_EQ(platform::Screen().CharAt(1, 1), ' ');
  EXPECT_TRUE(platform::ThePc().args.empty());
}

}  // namespace

/*
 * Drives a program's time and key input from a test, without real waiting. Idle and Sleep move a
 * millisecond-of-day counter that Now splits into clock fields, and their running totals decide
 * when a wait has gone on too long. InstallFakePc points the shared PC at one static clock and
 * keyboard, so a new call also resets what earlier FakePc references name.
 */
#include "tests/support/fakes.h"

#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace testsupport {

namespace {
constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;
}

platform::DosTime FakeClock::Now() {
  int64_t ms = msOfDay_;
  platform::DosTime time;
  time.hour = static_cast<int>(ms / 3600000);
  time.minute = static_cast<int>(ms / 60000 % 60);
  time.second = static_cast<int>(ms / 1000 % 60);
  time.hundredth = static_cast<int>(ms / 10 % 100);
  return time;
}

void FakeClock::Idle(int maxMs) {
  int64_t ms = maxMs < 1 ? 1 : maxMs;
  ++idleCalls;
  idledMs += ms;
  Advance(ms);
  EndIfRanAway();
  if (onIdle) onIdle(*this);
}

void FakeClock::Sleep(int ms) {
  int64_t pause = ms < 0 ? 0 : ms;
  ++sleepCalls;
  sleptMs += pause;
  Advance(pause);
  EndIfRanAway();
  if (onSleep) onSleep(*this);
}

// Idle and Sleep count together towards both limits, while a test's own Set and Advance add
// nothing.
void FakeClock::EndIfRanAway() const {
  if (idledMs + sleptMs > kMostMs || idleCalls + sleepCalls > kMostPauses) platform::EndProgram(kRanAway);
}

void FakeClock::Set(int hour, int minute, int second, int hundredth) {
  msOfDay_ = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + hundredth * 10;
  // Adding a day before the second modulo brings negative sums into range: -1000 becomes 86399000,
  // which is 23:59:59.
  msOfDay_ = ((msOfDay_ % kMsPerDay) + kMsPerDay) % kMsPerDay;
}

void FakeClock::Advance(int64_t ms) { msOfDay_ = (((msOfDay_ + ms) % kMsPerDay) + kMsPerDay) % kMsPerDay; }

uint8_t FakeKeyboard::ReadKey() {
  ++reads;
  if (keys.empty() && onEmpty) onEmpty(*this);
  // Checked again because onEmpty may have typed; EndProgram must not return here, since front on
  // an empty deque is undefined.
  if (keys.empty()) platform::EndProgram(kOutOfKeys);
  uint8_t key = keys.front();
  keys.pop_front();
  return key;
}

void FakeKeyboard::Type(std::string_view text) {
  for (char c : text) keys.push_back(static_cast<uint8_t>(c));
}

void FakeKeyboard::TypeExtended(uint8_t scan) {
  keys.push_back(0);
  keys.push_back(scan);
}

FakePc InstallFakePc() {
  static FakeClock clock;
  static FakeKeyboard keyboard;
  static std::vector<std::pair<int, int>> beeps;
  clock = FakeClock();
  keyboard = FakeKeyboard();
  beeps.clear();

  platform::ResetProgramEnd();
  platform::Pc& pc = platform::ThePc();
  pc.screen = platform::TextScreen();
  pc.clock = &clock;
  pc.keyboard = &keyboard;
  pc.view = nullptr;
  pc.beep = [](int hz, int ms) { beeps.emplace_back(hz, ms); };
  pc.programPath.clear();
  platform::SetSysopLogProgram("");
  pc.args.clear();
  // The loop walks its own copy, so unwatching cannot disturb the iteration.
  std::vector<int> watched = platform::WatchedDescriptors();
  for (int fd : watched) platform::UnwatchDescriptor(fd);
  return FakePc{clock, keyboard, beeps};
}

}  // namespace testsupport

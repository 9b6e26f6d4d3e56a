#include "door/dos_time.h"

#include "platform/pc/pc.h"
#include "platform/program/program_end.h"

namespace door {

namespace {

constexpr int32_t kDay = 8640000;  // hundredths of a second

}  // namespace

int32_t Hundredths() {
  platform::DosTime t = platform::ThePc().clock->Now();
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredth;
}

int32_t DelayHundredths(int32_t n) {
  int32_t start = Hundredths();
  if (n <= 0) return start;
  int64_t target = int64_t{start} + n;
  platform::BeforeWait();
  for (;;) {
    platform::PollEndRequest();
    int32_t reading = Hundredths();
    // A reading below the start is past midnight: it belongs to the next day.
    int64_t now = reading < start ? int64_t{reading} + kDay : reading;
    if (now > target) return reading;
    // A pause rather than an idle wait: a key typed ahead must not turn this into a spin. One
    // pause to the first reading past the target; a signal or a clock step comes round again.
    platform::PauseFor(static_cast<int>((target + 1 - now) * 10));
  }
}

}  // namespace door

#include <deque>

#include "module/module.h"
#include "platform/pc/pc.h"

namespace module {

namespace {

// A 64-bit counter stepped by an odd constant and mixed into its output (a splitting
// generator): every seed gives a full-period sequence of well-spread numbers.
uint64_t randomState = 0;
std::deque<uint32_t> forcedDraws;

uint32_t NextRandom32() {
  randomState += 0x9E3779B97F4A7C15ULL;
  uint64_t z = randomState;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<uint32_t>(z >> 32);
}

}  // namespace

void SeedRandom(uint64_t seed) {
  randomState = seed;
  forcedDraws.clear();
}

void ForceNextDraws(const std::vector<uint32_t>& draws) { forcedDraws.assign(draws.begin(), draws.end()); }

void SeedRandomFromClock() {
  platform::DosTime t = platform::ThePc().clock->Now();
  SeedRandom(static_cast<uint64_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredth));
}

uint32_t RandomBelow(uint32_t n) {
  if (n <= 1) return 0;
  if (!forcedDraws.empty()) {
    const uint32_t forced = forcedDraws.front();
    forcedDraws.pop_front();
    return forced % n;
  }
  // Numbers below 2^32 mod n would make the low results likelier; they are drawn again.
  const uint32_t rejectBelow = static_cast<uint32_t>(-n) % n;
  uint32_t r = NextRandom32();
  while (r < rejectBelow) r = NextRandom32();
  return r % n;
}

}  // namespace module

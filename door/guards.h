#pragma once
// Connection guards: the time limit, inactivity and carrier, and giving time slices away.
#include <cstdint>

namespace door {

struct Elapsed {
  int32_t hours = 0, minutes = 0, seconds = 0;
};

Elapsed ElapsedSinceStart();
int16_t MinutesLeft();
void CheckTimeLimit();
void ReleaseTimeSlice();
void DetectMultitasker();

}  // namespace door

#pragma once
// The DOS clock in hundredths of a second since midnight, and waits measured on it.
#include <cstdint>

namespace door {

int32_t Hundredths();
int32_t DelayHundredths(int32_t n);

}  // namespace door

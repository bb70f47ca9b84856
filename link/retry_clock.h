#pragma once
#include <cstdint>

#include "clock/clock.h"

// The retry schedule runs on a 32-bit millisecond tick that wraps after about
// 49.7 days, so deadlines are compared by the signed difference: a wrap
// neither stalls nor hurries a try.
constexpr bool DeadlinePassed(std::uint32_t now, std::uint32_t deadline) {
  return static_cast<std::int32_t>(now - deadline) > 0;
}

// Milliseconds of the clock, cut to 32 bits.
std::uint32_t TickCount(const IClock& clock);

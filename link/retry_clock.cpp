/*
 * Turns the clock's time since its epoch into the wrapping tick DeadlinePassed compares.
 */
#include "link/retry_clock.h"

#include <chrono>

std::uint32_t TickCount(const IClock& clock) {
  const auto since = clock.Now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

/*
 * Spends one fixed deadline in slices of at most 4 ms: a silent 10 ms read waits about 4, 4 and 2.
 */
#include "hid/sliced_read.h"

#include <algorithm>

int ReadInSlices(std::atomic<bool>& wake, int timeoutMs, const ReadSliceFunction& readSlice) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (wake.exchange(false)) return 0;
    // Rounded up, since a slice of 0 ms would end the read before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int sliceMs =
        static_cast<int>(std::clamp(left, std::chrono::milliseconds::zero(), HID_READ_SLICE).count());
    const int result = readSlice(sliceMs);
    if (result != 0) return result;
    if (sliceMs == 0 || Clock::now() >= deadline) return 0;
  }
}

// The sliced wait the hidapi filling reads through, over a scripted slice
// read: how it slices the time-out and where a wake ends it.
#include "hid/sliced_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int LONG_WAIT_MS = 10000;  // only ever waited out when broken
const int SLICE_MS = static_cast<int>(HID_READ_SLICE.count());

// A silent unit's slice waits its whole length; scripted results come first.
struct ScriptedSlices {
  std::deque<int> results;
  std::vector<int> slices;

  int operator()(int sliceMs) {
    slices.push_back(sliceMs);
    if (!results.empty()) {
      const int result = results.front();
      results.pop_front();
      return result;
    }
    std::this_thread::sleep_for(milliseconds(sliceMs));
    return 0;
  }
};

constexpr std::size_t UNTIL_THE_TIME_OUT = SIZE_MAX;

struct SliceCase {
  const char* name;
  int timeoutMs;
  bool wokenBefore;
  std::deque<int> results;  // what the slices return before the unit falls silent
  int expected;
  std::size_t slices;  // how many slices are read, or UNTIL_THE_TIME_OUT
};

TEST(SlicedRead, EndsOnAResultTheTimeOutOrAWake) {
  const SliceCase cases[] = {
      {"a report in the first slice", LONG_WAIT_MS, false, {64}, 64, 1},
      {"a report after silent slices", LONG_WAIT_MS, false, {0, 0, 64}, 64, 3},
      {"an error ends the read with it", LONG_WAIT_MS, false, {0, -1}, -1, 2},
      {"woken before: no slice at all", LONG_WAIT_MS, true, {64}, 0, 0},
      {"silence waits out the time-out", 30, false, {}, 0, UNTIL_THE_TIME_OUT},
      {"a zero time-out reads once without waiting", 0, false, {}, 0, 1},
      {"a negative time-out reads once without waiting", -1, false, {}, 0, 1},
  };
  for (const SliceCase& c : cases) {
    std::atomic<bool> wake{c.wokenBefore};
    ScriptedSlices slices{c.results, {}};
    const auto start = Clock::now();
    const int result = ReadInSlices(wake, c.timeoutMs, std::ref(slices));
    const auto waited = Clock::now() - start;

    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_FALSE(wake) << c.name;
    int sliced = 0;
    for (int slice : slices.slices) {
      EXPECT_GE(slice, 0) << c.name << ": hidapi waits for ever on a negative time-out";
      EXPECT_LE(slice, SLICE_MS) << c.name;
      sliced += slice;
    }
    if (c.slices == UNTIL_THE_TIME_OUT) {
      EXPECT_GE(waited, milliseconds(c.timeoutMs)) << c.name;
      EXPECT_GT(slices.slices.size(), 1u) << c.name << ": sliced, not one long wait";
    } else {
      EXPECT_EQ(slices.slices.size(), c.slices) << c.name;
    }
    if (c.timeoutMs <= 0) {
      EXPECT_EQ(sliced, 0) << c.name;
    }
  }
}

TEST(SlicedRead, AWakeFromAnotherThreadEndsAWaitingRead) {
  std::atomic<bool> wake{false};
  std::atomic<int> slicesRead{0};
  int result = -1;
  std::thread reader([&] {
    result = ReadInSlices(wake, LONG_WAIT_MS, [&](int sliceMs) {
      ++slicesRead;
      std::this_thread::sleep_for(milliseconds(sliceMs));
      return 0;
    });
  });
  // Wake only once the read is surely waiting.
  while (slicesRead < 2) std::this_thread::yield();
  const auto woken = Clock::now();
  wake = true;
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_LT(Clock::now() - woken, milliseconds(LONG_WAIT_MS / 2));
  EXPECT_FALSE(wake);
}

}  // namespace

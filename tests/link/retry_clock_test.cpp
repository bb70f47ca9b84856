#include "link/retry_clock.h"

#include <gtest/gtest.h>

namespace {

struct DeadlineCase {
  std::uint32_t now;
  std::uint32_t deadline;
  bool passed;
};

TEST(RetryClock, DeadlinePassesStrictlyAfterItAcrossTheWrap) {
  const DeadlineCase cases[] = {
      {1000, 1000, false},
      {1001, 1000, true},
      {999, 1000, false},
      // The tick wrapped between arming and now.
      {0x00000010u, 0xFFFFFFF0u, true},
      {0x00000000u, 0xFFFFFFFFu, true},
      // Armed just before the wrap, the deadline lies beyond it.
      {0xFFFFFFF0u, 0x00000010u, false},
      {0xFFFFFFFFu, 0x00000000u, false},
      // Half the range is the horizon of the comparison.
      {0x7FFFFFFFu, 0x00000000u, true},
      {0x80000000u, 0x00000000u, false},
  };
  for (const DeadlineCase& c : cases) {
    EXPECT_EQ(DeadlinePassed(c.now, c.deadline), c.passed) << std::hex << c.now << " vs " << c.deadline;
  }
}

}  // namespace

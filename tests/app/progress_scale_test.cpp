/*
 * Checks ScaleProgress around the 16-bit limit: ranges up to 65535 pass through unchanged, larger
 * ones map onto 65535 with the fraction dropped.
 */
#include "app/progress_scale.h"

#include <gtest/gtest.h>

namespace {

struct ScaleCase {
  std::int32_t position;
  std::int32_t range;
  std::uint16_t upper;
  std::int32_t scaled;
};

TEST(ProgressScale, KeepsSmallRangesAndScalesLargeOnesToTheTrueFraction) {
  // 50000 of 100000 is 32767.5 and gives 32767; 1999999 of 2000000 is about 65534.97 and must stay
  // short of full.
  const ScaleCase cases[] = {
      {0, 100, 100, 0},
      {30, 30, 30, 30},
      {65535, 65535, 65535, 65535},
      {0, 65536, 65535, 0},
      {65536, 65536, 65535, 65535},
      {50000, 100000, 65535, 32767},
      {70000, 70000, 65535, 65535},
      {1, 2000000, 65535, 0},
      {1999999, 2000000, 65535, 65534},
  };
  for (const ScaleCase& c : cases) {
    const BarProgress bar = ScaleProgress(c.position, c.range);
    EXPECT_EQ(bar.upper, c.upper) << c.position << "/" << c.range;
    EXPECT_EQ(bar.position, c.scaled) << c.position << "/" << c.range;
  }
}

}  // namespace

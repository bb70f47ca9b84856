// The figure kelvox-flash shows for a run, from the log's phase and the
// window's bar, whose range starts again with each command.
#include "tools/flash/run/run_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

RunProgress::Clock::time_point At(std::chrono::milliseconds ms) {
  return RunProgress::Clock::time_point(ms);
}

TEST(RunProgressTest, GoesThroughItsOwnPhasesNeverBackAndEndsAtAHundred) {
  constexpr std::uint32_t IMAGE = 5 * 1024 * 1024;
  struct Step {
    UnitPhase phase;
    WindowBar bar;
    std::chrono::milliseconds at;
    ProgressFigure figure;
  };
  // The window's bar: the erase's tries (1 of 3 used, the bar at 33 %), then
  // the records written of the file's; the erase's range is still there
  // when the log already says the writing began.
  const std::vector<Step> steps = {
      {UnitPhase::Connecting, {0, 30, 1}, 0ms, {-1, ""}},
      {UnitPhase::Erasing, {0, 3, 1}, 10ms, {0, "erasing"}},
      {UnitPhase::Writing, {0, 3, 1}, 20ms, {2, "erased", true}},
      {UnitPhase::Writing, {0, 3, 1}, 25ms, {2, "writing 0.0 of 5.0 MiB image"}},
      {UnitPhase::Writing, {0, 1000, 40}, 30ms, {5, "writing 0.2 of 5.0 MiB image"}},
      {UnitPhase::Writing, {0, 1000, 250}, 530ms, {25, "writing 1.2 of 5.0 MiB image"}},
      // A second into the writing, a quarter done: three seconds left.
      {UnitPhase::Writing, {0, 1000, 250}, 1030ms, {25, "writing 1.2 of 5.0 MiB image, 0:03 left"}},
      {UnitPhase::Writing, {0, 1000, 900}, 1900ms, {86, "writing 4.5 of 5.0 MiB image, 0:00 left"}},
      // The write's end, even when the last sample of the bar fell short of it.
      {UnitPhase::Verifying, {0, 30, 0}, 2010ms, {96, "writing 5.0 of 5.0 MiB image", true}},
      // The CRC request's tries start the window's bar at 0 again.
      {UnitPhase::Verifying, {0, 30, 0}, 2020ms, {98, "verifying"}},
  };
  RunProgress progress(IMAGE);
  for (const Step& step : steps) {
    const ProgressFigure figure = progress.At(step.phase, step.bar, At(step.at));
    EXPECT_EQ(figure.percent, step.figure.percent) << step.at.count() << " ms";
    EXPECT_EQ(figure.text, step.figure.text) << step.at.count() << " ms";
    EXPECT_EQ(figure.endsPhase, step.figure.endsPhase) << step.at.count() << " ms";
  }
  EXPECT_EQ(RunProgress::Done().percent, 100);
}

TEST(RunProgressTest, ASmallImageIsCountedInKibibytes) {
  RunProgress progress(48 * 1024);
  progress.At(UnitPhase::Erasing, {0, 3, 0}, At(0ms));
  progress.At(UnitPhase::Writing, {0, 3, 0}, At(5ms));
  EXPECT_EQ(progress.At(UnitPhase::Writing, {0, 100, 50}, At(10ms)).text, "writing 24 of 48 KiB image");
}

TEST(RunProgressTest, ProgressPercentIsTheFractionOfTheRangeInWholePercent) {
  struct Case {
    int lower, upper, position, percent;
  };
  const std::vector<Case> cases = {
      {0, 30, 0, 0},          {0, 30, 1, 3},    {0, 30, 30, 100}, {0, 3, 2, 66}, {0, 65535, 65534, 99},
      {0, 65535, 65535, 100}, {0, 10, 12, 100}, {0, 10, -1, 0},   {0, 0, 0, 0},  // no range yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressPercent(c.lower, c.upper, c.position), c.percent)
        << c.position << " of " << c.lower << ".." << c.upper;
  }
}

}  // namespace

// The status a run of several units ends with.
#include <gtest/gtest.h>

#include <vector>

#include "line/batch/batch_summary.h"

namespace {

BatchUnit Ended(ChildEnd::How how, int status) {
  BatchUnit unit;
  unit.ended = true;
  unit.end.how = how;
  unit.end.status = status;
  return unit;
}

TEST(BatchStatus, IsZeroOnlyWhenEveryUnitSucceededElseTheMostSeriousOfTheirs) {
  using H = ChildEnd::How;
  const struct {
    std::vector<BatchUnit> units;
    FlashExit status;
  } cases[] = {
      {{Ended(H::Exited, 0), Ended(H::Exited, 0)}, FlashExit::Updated},
      {{Ended(H::Exited, 0), Ended(H::Exited, 74), Ended(H::Exited, 76)}, FlashExit::VerifyFailed},
      {{Ended(H::Exited, 69), Ended(H::Exited, 74)}, FlashExit::NoResponse},
      {{Ended(H::Exited, 73), Ended(H::Exited, 69)}, FlashExit::NoUnit},
      // A unit another process held: after one that is not there, before the files.
      {{Ended(H::Exited, 75), Ended(H::Exited, 69)}, FlashExit::NoUnit},
      {{Ended(H::Exited, 66), Ended(H::Exited, 75)}, FlashExit::UnitBusy},
      {{Ended(H::Exited, 76), Ended(H::Crashed, -1)}, FlashExit::NoVerdict},
      {{Ended(H::Exited, 0), Ended(H::Hung, -1)}, FlashExit::NoVerdict},
      {{Ended(H::Exited, 70), Ended(H::Exited, 130)}, FlashExit::Interrupted},
      {{Ended(H::Exited, 130), Ended(H::Exited, 143)}, FlashExit::Terminated},
      {{Ended(H::Exited, 129), Ended(H::Exited, 129)}, FlashExit::HungUp},
      {{Ended(H::Exited, 130), Ended(H::Exited, 129), Ended(H::Exited, 70)}, FlashExit::HungUp},
      {{Ended(H::Exited, 131), Ended(H::Exited, 143)}, FlashExit::Terminated},
      // A status no run of the tool gives: as a fault of the tool.
      {{Ended(H::Exited, 76), Ended(H::Exited, 1)}, FlashExit::NoVerdict},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MostSerious(c.units), c.status);
  }
}

}  // namespace

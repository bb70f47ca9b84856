// The status a run of several units ends with, and each unit's progress as a
// line at each tenth.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "line/batch/batch_summary.h"
#include "tools/flash/lines/unit_board.h"

namespace {

// Builds a unit whose child is over. The crashed and hung cases pass -1 as the status, since such
// a child left no exit status to rank.
BatchUnit Ended(ChildEnd::How how, int status) {
  BatchUnit unit;
  unit.ended = true;
  unit.end.how = how;
  unit.end.status = status;
  return unit;
}

// The rank is not the order of the numbers: 69 outranks 75 and 129 outranks 130. Nor does the
// place in the list decide: in {130, 129, 70} the middle one wins. A signal status (129, 130, 143)
// outranks a fault of the tool, which outranks a failed verification.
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

TEST(UnitBoard, WithoutATerminalEachUnitsProgressIsALineAtEachTenth) {
  std::ostringstream out;
  std::ostringstream err;
  UnitBoard board(out, err, UnitBoard::Mode::Plain);
  const std::size_t first = board.Add("1-2.3");
  const std::size_t second = board.Add("/dev/hidraw4");
  // 3 is printed as the unit's first figure; 5 and 9 are in the same tenth and print nothing; 10
  // opens the next tenth and 12 stays in it; 25, 99 and 100 each open another. The line shows the
  // figure itself, not the tenth rounded down.
  for (const int figure : {3, 5, 9, 10, 12, 25, 99, 100}) board.Progress(first, figure);
  // Tenths are kept per unit: 40 is printed although the first unit is already at 100.
  board.Progress(second, 40);
  board.UnitLine(second, "Write Flash...", false);
  // The last argument picks the stream: true sends the line to err, with the same prefix.
  board.UnitLine(second, "kelvox-flash: interrupted", true);
  EXPECT_EQ(out.str(),
            "[1-2.3] progress: 3%\n[1-2.3] progress: 10%\n[1-2.3] progress: 25%\n[1-2.3] progress: 99%\n"
            "[1-2.3] progress: 100%\n[/dev/hidraw4] progress: 40%\n[/dev/hidraw4] Write Flash...\n");
  EXPECT_EQ(err.str(), "[/dev/hidraw4] kelvox-flash: interrupted\n");
}

}  // namespace

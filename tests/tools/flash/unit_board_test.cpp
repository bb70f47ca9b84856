// The board of several units' output: without a terminal, each unit's
// progress as a line at each tenth.
#include "tools/flash/lines/unit_board.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(UnitBoard, WithoutATerminalEachUnitsProgressIsALineAtEachTenth) {
  std::ostringstream out;
  std::ostringstream err;
  UnitBoard board(out, err, UnitBoard::Mode::Plain);
  const std::size_t first = board.Add("1-2.3");
  const std::size_t second = board.Add("/dev/hidraw4");
  for (const int figure : {3, 5, 9, 10, 12, 25, 99, 100}) board.Progress(first, figure);
  board.Progress(second, 40);
  board.UnitLine(second, "Write Flash...", false);
  board.UnitLine(second, "kelvox-flash: interrupted", true);
  EXPECT_EQ(out.str(),
            "[1-2.3] progress: 3%\n[1-2.3] progress: 10%\n[1-2.3] progress: 25%\n[1-2.3] progress: 99%\n"
            "[1-2.3] progress: 100%\n[/dev/hidraw4] progress: 40%\n[/dev/hidraw4] Write Flash...\n");
  EXPECT_EQ(err.str(), "[/dev/hidraw4] kelvox-flash: interrupted\n");
}

}  // namespace

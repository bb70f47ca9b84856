/*
 * Checks what the view of an update writes to a stream, character by character, in its two modes:
 * plain lines for a pipe and a redrawn bar for a terminal. Each test feeds progress figures, log
 * text and box lines to a view over a string stream, then compares the whole text. Time comes in
 * as an argument with each figure, so the limit on plain lines is tested without sleeping. Two
 * free functions, the bar's width and the percentage, are tested with tables of cases.
 */
#include "tools/flash/run/console_view.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ui/dialog_constants.h"

namespace {

using namespace std::chrono_literals;

ConsoleView::Clock::time_point At(std::chrono::milliseconds ms) {
  return ConsoleView::Clock::time_point(ms);
}

// The bar has 40 cells: 10% fills 4 and 55% fills 22. The percentage is padded to three digits, so
// both bars are equally long.
const std::string BAR_10 = "\r[####....................................]  10%";
const std::string BAR_55 = "\r[######################..................]  55%";
// Blanks as many columns as a bar takes and returns to the line's start. The size less one leaves
// out the leading carriage return, which takes no column.
const std::string ERASE = "\r" + std::string(BAR_10.size() - 1, ' ') + "\r";

TEST(ConsoleViewTest, PlainProgressPrintsAChangedFigureAtMostOnceASecond) {
  struct Step {
    int percent;
    std::chrono::milliseconds at;
  };
  // 0% at once; 5% and 10% too soon; 10% again once a second has passed;
  // 10% unchanged much later prints nothing; 60% 1.2 s after the last line.
  const std::vector<Step> steps = {{0, 0ms},     {5, 300ms},   {10, 900ms},
                                   {10, 1000ms}, {10, 5000ms}, {60, 2200ms}};
  std::ostringstream out;
  ConsoleView view(out, ConsoleView::Mode::Plain);
  // The 10% held back at 900 ms must not count as shown, or the one at 1000 ms would be dropped as
  // unchanged. The unchanged 10% at 5000 ms must not restart the second either: 60% is measured
  // from the line at 1000 ms.
  for (const Step& step : steps) view.Progress(step.percent, At(step.at));
  view.Finish();
  EXPECT_EQ(out.str(), "progress: 0%\nprogress: 10%\nprogress: 60%\n");
}

TEST(ConsoleViewTest, TerminalBarIsDrawnOnChangeAndKeptBelowEachNewLine) {
  std::ostringstream out;
  ConsoleView view(out, ConsoleView::Mode::Terminal);
  view.Progress(10, At(0ms));
  view.Progress(10, At(300ms));  // same figure: not redrawn
  view.LogText("Write Flash...\r\n");
  view.Progress(55, At(310ms));  // a change is drawn at once, however soon
  view.Line("info: Update Success");
  view.Finish();
  // Each line of text is wrapped the same way: bar off, text, bar drawn again with its latest
  // figure. Finish takes the bar off for good.
  EXPECT_EQ(out.str(), BAR_10 + ERASE + "Write Flash...\n" + BAR_10 + BAR_55 + ERASE +
                           "info: Update Success\n" + BAR_55 + ERASE);
}

TEST(ConsoleViewTest, BarNarrowsToFitANarrowTerminal) {
  struct Case {
    int columns, width;
  };
  // 0: the size is unknown (a pseudo-terminal nobody sized).
  const std::vector<Case> cases = {{0, 40}, {80, 40}, {48, 40}, {47, 39}, {30, 22}, {12, 10}};
  // Brackets, a space, three digits and the percent sign take 7 columns, and one stays free, so
  // the width is the columns less 8, held between 10 and 40: 47 gives 39, and 12 would give 4 but
  // gets 10.
  for (const Case& c : cases) EXPECT_EQ(BarWidthFor(c.columns), c.width) << c.columns << " columns";

  std::ostringstream out;
  ConsoleView view(out, ConsoleView::Mode::Terminal, 10);
  view.Progress(50, At(0ms));
  EXPECT_EQ(out.str(), "\r[#####.....]  50%");
}

TEST(ConsoleViewTest, LogTextIsPrintedByWholeLinesWhateverPiecesItComesIn) {
  std::ostringstream out;
  ConsoleView view(out, ConsoleView::Mode::Plain);
  view.LogText("Loading Hex");
  EXPECT_EQ(out.str(), "");
  view.LogText(" file...\r\nHex file loaded successfully\r");
  EXPECT_EQ(out.str(), "Loading Hex file...\n");
  // The carriage return that ended the last piece and this newline make one line end, so no empty
  // line appears. "Cut short" has no end of its own; Finish prints it and adds one.
  view.LogText("\nOpen Device...\nCut short");
  view.Finish();
  EXPECT_EQ(out.str(), "Loading Hex file...\nHex file loaded successfully\nOpen Device...\nCut short\n");
}

TEST(ConsoleViewTest, ABoxsDetailStandsIndentedUnderItsLineAndAboveTheBar) {
  struct Case {
    const char* detail;
    std::vector<std::string> printed;  // the lines under the box's line
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"No unit present (USB 1209:4B58)", {"  No unit present (USB 1209:4B58)"}},
      {"line 5: checksum mismatch\nFix the file.", {"  line 5: checksum mismatch", "  Fix the file."}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    ConsoleView view(out, ConsoleView::Mode::Terminal);
    view.Progress(10, At(0ms));
    view.Line("error: Device opened failed");
    view.Detail(c.detail);
    view.Finish();
    // Each line takes the bar off, and puts it back below itself.
    std::string expected = BAR_10;
    expected.append(ERASE).append("error: Device opened failed\n").append(BAR_10);
    for (const std::string& line : c.printed) expected.append(ERASE).append(line).append("\n").append(BAR_10);
    EXPECT_EQ(out.str(), expected + ERASE) << c.detail;
  }
}

TEST(ConsoleViewTest, MessageBoxLineNamesItsKind) {
  EXPECT_EQ(MessageBoxLine(MB_OK | MB_ICONERROR, "Verification failed"), "error: Verification failed");
  EXPECT_EQ(MessageBoxLine(MB_OK | MB_ICONINFORMATION, "Update Success"), "info: Update Success");
}

TEST(ConsoleViewTest, ProgressPercentIsTheFractionOfTheRangeInWholePercent) {
  struct Case {
    int lower, upper, position, percent;
  };
  // The division rounds down, so 65534 of 65535 is 99 and 100 appears only at the end. Positions
  // outside the range are clamped to 0 or 100, and an empty range gives 0 instead of a division by
  // zero.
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

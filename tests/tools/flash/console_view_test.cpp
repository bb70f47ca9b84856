/*
 * Checks the exact text a run's view writes to its two streams: log lines, progress and success
 * boxes to out, error boxes with their details to err. The options choose between plain progress
 * lines and a redrawn bar, the room for the bar and its text, quiet output, and whether both
 * streams share one terminal. Progress comes as a percentage with a text and, where a phase
 * closes, a flag. Each figure carries its own time, so the tests step through seconds without
 * waiting. Finish ends a view: it flushes an unfinished log line and removes the bar.
 */
#include "tools/flash/run/console_view.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ui/dialog_constants.h"

namespace {

using namespace std::chrono_literals;

// The point so many milliseconds after the clock's epoch; only the differences between a test's
// points matter.
ConsoleView::Clock::time_point At(std::chrono::milliseconds ms) {
  return ConsoleView::Clock::time_point(ms);
}

// Options for a drawn bar that is not quiet. The text's room counts the columns after the percent
// sign, the space before the text included.
ConsoleView::Options Terminal(int barWidth = ConsoleView::BAR_WIDTH, int textRoom = ConsoleView::TEXT_ROOM) {
  return {ConsoleView::Mode::Terminal, barWidth, textRoom, false};
}

// The default options print progress as plain lines, with no bar and no carriage returns.
const ConsoleView::Options PLAIN{};

const std::string BAR_10 = "\r[####....................................]  10% erasing";
const std::string BAR_55 = "\r[######################..................]  55% writing 5 of 9 KiB";
// The text after the percentage makes the two bars differ in length, so each needs blanks of its
// own length; those for the 10% bar would leave the end of the longer one on the screen.
const std::string ERASE_10 = "\r" + std::string(BAR_10.size() - 1, ' ') + "\r";
const std::string ERASE_55 = "\r" + std::string(BAR_55.size() - 1, ' ') + "\r";

TEST(ConsoleViewTest, PlainProgressBeginsAfterASecondAndThenPrintsAChangedFigureAtMostOnceASecond) {
  struct Step {
    int percent;
    std::chrono::milliseconds at;
  };
  // Nothing in the first second; 10% once it has passed; the same figure
  // again prints nothing; 20% too soon after; 60% a second after the last
  // line; the end at once, however soon.
  const std::vector<Step> steps = {{0, 0ms},     {5, 300ms},   {10, 1000ms}, {10, 1500ms},
                                   {20, 1800ms}, {60, 2200ms}, {100, 2300ms}};
  std::ostringstream out;
  std::ostringstream err;
  ConsoleView view(out, err, PLAIN);
  // The second between lines runs from the last line printed, not from the last figure received:
  // the repeated 10% at 1500 ms does not delay 60% at 2200 ms, which is 1200 ms after the line at
  // 1000 ms.
  for (const Step& step : steps) view.Progress({step.percent, "writing"}, At(step.at));
  view.Finish();
  EXPECT_EQ(out.str(), "progress: 10% writing\nprogress: 60% writing\nprogress: 100% writing\n");
  EXPECT_EQ(err.str(), "");
}

// Into a pipe, each phase's last figure is shown once lines have begun,
// however soon after the last.
TEST(ConsoleViewTest, PlainProgressEndsEachPhaseWithItsLastFigure) {
  std::ostringstream out;
  std::ostringstream err;
  ConsoleView view(out, err, PLAIN);
  // This closes a phase, but no line has been printed yet, so it is not shown: the flag lifts the
  // wait between lines, not the silence at the start.
  view.Progress({2, "erased", true}, At(100ms));
  view.Progress({40, "writing 2 of 5 KiB"}, At(1100ms));
  // Only 300 ms after the 40% line, so it is held back, and it stays unprinted because the phase's
  // closing figure follows.
  view.Progress({90, "writing 4 of 5 KiB"}, At(1400ms));
  // Printed 400 ms after the last line because it closes its phase. The 98% after it opens the
  // next phase and gets no such exception.
  view.Progress({96, "writing 5 of 5 KiB", true}, At(1500ms));
  view.Progress({98, "verifying"}, At(1600ms));
  view.Progress(RunProgress::Done(), At(1700ms));
  view.Finish();
  EXPECT_EQ(out.str(),
            "progress: 40% writing 2 of 5 KiB\nprogress: 96% writing 5 of 5 KiB\nprogress: 100% verified\n");
}

TEST(ConsoleViewTest, ARunOfAMomentPrintsNoPlainProgressAtAll) {
  std::ostringstream out;
  std::ostringstream err;
  ConsoleView view(out, err, PLAIN);
  view.Progress({0, "erasing"}, At(0ms));
  view.Progress({50, "writing"}, At(200ms));
  // The final figure is otherwise printed at once, but only after lines have begun. Here the run
  // is over within the first second, so the output stays empty.
  view.Progress(RunProgress::Done(), At(300ms));
  view.Finish();
  EXPECT_EQ(out.str(), "");
}

TEST(ConsoleViewTest, TerminalBarIsDrawnOnChangeAndKeptBelowEachNewLine) {
  std::ostringstream out;
  std::ostringstream err;
  ConsoleView view(out, err, Terminal());
  view.Progress({10, "erasing"}, At(0ms));
  view.Progress({10, "erasing"}, At(300ms));  // the same: not redrawn
  view.LogText("Write Flash...\r\n");
  view.Progress({55, "writing 5 of 9 KiB"}, At(310ms));  // a change is drawn at once, however soon
  view.Box(MB_OK | MB_ICONINFORMATION, "Update Success", "");
  view.Finish();
  // The success box goes to out like a log line, between an erase and a redraw. The erase matches
  // the bar then on the screen: the 10% one before the log line, the 55% one before the box.
  EXPECT_EQ(out.str(), BAR_10 + ERASE_10 + "Write Flash...\n" + BAR_10 + BAR_55 + ERASE_55 +
                           "info: Update Success\n" + BAR_55 + ERASE_55);
}

TEST(ConsoleViewTest, ABarRedrawnShorterCoversWhatTheLongerLeft) {
  std::ostringstream out;
  std::ostringstream err;
  ConsoleView view(out, err, Terminal(10));
  view.Progress({96, "writing 9 of 9 KiB"}, At(0ms));
  view.Progress({98, "verifying"}, At(10ms));
  const std::string first = "\r[#########.]  96% writing 9 of 9 KiB";
  const std::string second = "\r[#########.]  98% verifying";
  // The new text is 9 characters shorter than the old, so 9 spaces follow it. Without them the
  // screen would still show the tail of the old text after "verifying".
  EXPECT_EQ(out.str(), first + second + std::string(first.size() - second.size(), ' '));
}

TEST(ConsoleViewTest, BarAndItsTextNarrowToFitANarrowTerminal) {
  struct Case {
    int columns, width, textRoom;
  };
  // 0: the size is unknown (a pseudo-terminal nobody sized).
  const std::vector<Case> cases = {{0, 40, 41},  {100, 40, 52}, {89, 40, 41}, {84, 35, 41},
                                   {80, 31, 41}, {60, 11, 41},  {30, 10, 12}, {12, 10, 0}};
  for (const Case& c : cases) {
    const ConsoleView::Options options = TerminalBar(c.columns);
    EXPECT_EQ(options.mode, ConsoleView::Mode::Terminal);
    EXPECT_EQ(options.barWidth, c.width) << c.columns << " columns";
    EXPECT_EQ(options.textRoom, c.textRoom) << c.columns << " columns";
  }

  std::ostringstream out;
  std::ostringstream err;
  ConsoleView view(out, err, Terminal(10, 6));
  view.Progress({50, "writing 1 of 2 KiB"}, At(0ms));
  // Room for 6 columns holds the space and the first five letters; the text is cut without a mark.
  EXPECT_EQ(out.str(), "\r[#####.....]  50% writi");
}

TEST(ConsoleViewTest, LogTextIsPrintedByWholeLinesWhateverPiecesItComesIn) {
  std::ostringstream out;
  std::ostringstream err;
  ConsoleView view(out, err, PLAIN);
  view.LogText("Loading Hex");
  EXPECT_EQ(out.str(), "");
  view.LogText(" file...\r\nHex file loaded successfully\r");
  EXPECT_EQ(out.str(), "Loading Hex file...\n");
  // The newline completes the line end begun by the carriage return of the piece before, so it
  // adds no empty line. Finish then prints the unended rest as a line of its own.
  view.LogText("\nOpen Device...\nCut short");
  view.Finish();
  EXPECT_EQ(out.str(), "Loading Hex file...\nHex file loaded successfully\nOpen Device...\nCut short\n");
  EXPECT_EQ(err.str(), "");
}

TEST(ConsoleViewTest, AnErrorBoxAndItsDetailGoToStandardErrorIndentedUnderItsLineAndTheBarStaysBelow) {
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
    std::ostringstream err;
    ConsoleView view(out, err, Terminal());
    view.Progress({10, "erasing"}, At(0ms));
    view.Box(MB_OK | MB_ICONERROR, "Device opened failed", c.detail);
    view.Finish();
    // Each line takes the bar off, and puts it back below itself.
    std::string expectedOut = BAR_10;
    std::string expectedErr = "error: Device opened failed\n";
    // One erase and redraw for the box's own line and one for each line of detail, hence the <=:
    // two detail lines give three. The bar on out has to make way although the text goes to err,
    // since both may show on the same screen.
    for (std::size_t i = 0; i <= c.printed.size(); ++i) expectedOut.append(ERASE_10).append(BAR_10);
    for (const std::string& line : c.printed) expectedErr.append(line).append("\n");
    EXPECT_EQ(out.str(), expectedOut + ERASE_10) << c.detail;
    EXPECT_EQ(err.str(), expectedErr) << c.detail;
  }
}

// On one terminal the box does not say the cause the log line above it
// just said; into separate streams each stream has it whole.
TEST(ConsoleViewTest, OnOneTerminalTheBoxLeavesOutTheCauseTheLogJustShowed) {
  for (const bool oneTerminal : {true, false}) {
    SCOPED_TRACE(oneTerminal);
    std::ostringstream out;
    std::ostringstream err;
    ConsoleView::Options options;
    options.oneTerminal = oneTerminal;
    ConsoleView view(out, err, options);
    view.LogText("Loading Hex file...\r\ncannot open a.hex: No such file or directory\r\n");
    // The detail's first line equals the last log line, and only that line may be dropped; the
    // advice under it is news on either setting and is printed in both.
    view.Box(MB_OK | MB_ICONERROR, "Hex file loading failed",
             "cannot open a.hex: No such file or directory\nCheck the file's path.");
    EXPECT_EQ(err.str(), std::string("error: Hex file loading failed\n") +
                             (oneTerminal ? "" : "  cannot open a.hex: No such file or directory\n") +
                             "  Check the file's path.\n");
  }
}

TEST(ConsoleViewTest, QuietPrintsTheVerdictAlone) {
  std::ostringstream out;
  std::ostringstream err;
  // Quiet wins over the terminal mode: no bar is drawn, so the expected text has no carriage
  // returns or blanks. Boxes and verdict lines still appear, each on its usual stream, and the
  // error keeps its cause.
  ConsoleView view(out, err, {ConsoleView::Mode::Terminal, 40, 36, true});
  view.LogText("Loading Hex file...\n");
  view.Line("Waiting for a unit...");
  view.Progress({50, "writing"}, At(0ms));
  view.Box(MB_OK | MB_ICONINFORMATION, "Update Success", "");
  view.VerdictLine("Dry run: ready");
  view.Box(MB_OK | MB_ICONERROR, "Verification failed", "cause");
  view.Finish();
  EXPECT_EQ(out.str(), "info: Update Success\nDry run: ready\n");
  EXPECT_EQ(err.str(), "error: Verification failed\n  cause\n");
}

TEST(ConsoleViewTest, MessageBoxLineNamesItsKind) {
  EXPECT_EQ(MessageBoxLine(MB_OK | MB_ICONERROR, "Verification failed"), "error: Verification failed");
  EXPECT_EQ(MessageBoxLine(MB_OK | MB_ICONINFORMATION, "Update Success"), "info: Update Success");
  // The error icon alone tells the two kinds apart here; the button flag is the same in both.
  EXPECT_TRUE(IsErrorBox(MB_OK | MB_ICONERROR));
  EXPECT_FALSE(IsErrorBox(MB_OK | MB_ICONINFORMATION));
}

}  // namespace

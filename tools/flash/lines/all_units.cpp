/*
 * Flashes the attached units side by side: it lists them once, starts a child for each, then pumps
 * the children's output to the board until none is running. A unit plugged in after the listing is
 * not part of the run. A caught signal is handed to the children, and the loop still waits for
 * them to end before the summary is printed.
 */
#include "tools/flash/lines/all_units.h"

#include <iostream>
#include <optional>

#include "line/batch/unit_batch.h"
#include "line/children/flash_program.h"
#include "line/units/unit_choice.h"
#include "tools/flash/run/console_view.h"
#include "tools/flash/run/wait_for_unit.h"
#include "tools/flash/signals/interrupt.h"

namespace {

using namespace std::chrono_literals;

// How long one look at the children's output may wait, so that a signal that
// comes just before it is seen this soon.
constexpr std::chrono::milliseconds PUMP_PERIOD = 200ms;

}  // namespace

// Without a report path this succeeds and leaves report unopened.
bool OpenBatchReport(RunReportFile& report, const FlashOptions& options, const std::string& firmwarePath) {
  if (options.reportPath.empty()) return true;
  std::string why;
  if (report.Open(options.reportPath, firmwarePath, &why)) return true;
  std::cerr << PROGRAM << ": --report " << options.reportPath << ": " << why << '\n';
  return false;
}

FlashExit FlashAllUnits(IHidPlatform& platform, const FlashOptions& options, const std::string& firmwarePath,
                        const FirmwareFacts& release) {
  RunReportFile report;
  if (!OpenBatchReport(report, options, firmwarePath)) return FlashExit::CannotSave;
  if (options.wait && options.virtualUnits == 0) {
    ConsoleView view(std::cout, std::cerr, {.quiet = options.quiet});
    UnitWait wait(platform);
    // An empty result means that the wait went well and the run goes on; a status ends the run
    // here, before any child is started.
    std::optional<FlashExit> ended = wait.ForAny(options.waitLimit, view);
    if (!ended && options.settle.count() > 0) ended = wait.UntilSettled(options.settle);
    if (ended) return *ended;
  }
  const std::vector<HidInterfaceInfo> units = KelvoxUnits(platform);
  if (units.empty()) {
    std::cerr << PROGRAM << ": no unit is attached\n";
    return FlashExit::NoUnit;
  }
  std::cout << "Found " << units.size() << (units.size() == 1 ? " unit" : " units") << '\n';

  UnitBoard board = StandardOutputBoard(options.progress);
  // Declared after report and board, which it is handed, so that it is destroyed before them.
  UnitBatch batch(options, firmwarePath, release, SELF_EXECUTABLE, board, &report);
  for (const HidInterfaceInfo& unit : units) batch.Flash(unit);
  int passedOn = 0;
  while (batch.Running() > 0) {
    // passedOn stays 0 until a signal has been handed on, so the children get it once, however
    // many turns the loop still takes.
    if (passedOn == 0 && CaughtInterrupt() != 0) {
      passedOn = CaughtInterrupt();
      batch.Interrupt(passedOn);
    }
    batch.Pump(PUMP_PERIOD);
  }
  board.Finish();
  PrintSummary(std::cout, batch.Units(), options.dryRun);
  std::cout.flush();
  // A caught signal outweighs the units' verdicts: after SIGINT the status is 130 even if every
  // unit succeeded.
  if (CaughtInterrupt() != 0) return ExitForInterrupt(CaughtInterrupt());
  return MostSerious(batch.Units());
}

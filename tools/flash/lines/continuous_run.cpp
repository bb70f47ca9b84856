#include "tools/flash/lines/continuous_run.h"

#include <iostream>
#include <optional>
#include <string>

#include "hid/udev_hotplug_events.h"
#include "line/children/flash_program.h"
#include "line/plugs/production_line.h"
#include "tools/flash/lines/all_units.h"
#include "tools/flash/signals/signal_descriptor.h"

namespace {

using namespace std::chrono_literals;

// While children run, the longest a look at them waits: their output, a
// hotplug event and a signal each end it at once, so this only bounds how
// late a silent child is found hung.
constexpr std::chrono::milliseconds PUMP_PERIOD = 1000ms;

// The yield, the job and each socket's record, after the tally.
void PrintLineRecord(std::ostream& out, const ProductionLine& line, int count) {
  const LineTally& tally = line.Counted();
  if (const std::optional<int> yield = YieldPercent(tally)) {
    out << "Yield: " << *yield << " % (" << tally.flashed << " of " << tally.flashed + tally.failed << ")\n";
  }
  if (count > 0) out << "Job: " << tally.flashed << " of " << count << " units updated\n";
  for (const auto& [name, socket] : line.Sockets()) {
    out << "Socket " << name << ": " << socket.flashed << " flashed, " << socket.failed << " failed"
        << (socket.held ? ", held" : "") << '\n';
  }
}

}  // namespace

FlashExit FlashContinuously(IHidPlatform& platform, const FlashOptions& options,
                            const std::string& firmwarePath, const FirmwareFacts& release) {
  RunReportFile report;
  if (!OpenBatchReport(report, options, firmwarePath)) return FlashExit::CannotSave;

  SignalDescriptor signals;
  UdevHotplugEvents events(signals.Fd());
  UnitBoard board = StandardOutputBoard(options.progress);
  UnitBatch batch(options, firmwarePath, release, SELF_EXECUTABLE, board, &report);
  ProductionLine line(platform, events, batch, board, {options.count, options.socketFailures});

  board.Line(options.count > 0 ? "Flashing each unit as it is plugged in, until " +
                                     std::to_string(options.count) + " are updated; Ctrl-C ends."
                               : std::string("Flashing each unit as it is plugged in; Ctrl-C ends."));
  line.Start();
  int signal = 0;
  while (signal == 0 && !line.JobDone()) {
    if (line.Running() > 0) {
      line.Step(PUMP_PERIOD);
      signal = signals.Take();
      continue;
    }
    // Nothing running: wait for the next unit, or for a signal.
    const ArrivalResult result = line.WaitForUnit([&board] { board.Line("Waiting for a unit..."); });
    if (result.outcome == ArrivalOutcome::NoEvents) {
      std::cerr << PROGRAM << ": cannot wait for units to be plugged in: " << result.why << '\n';
      break;
    }
    signal = signals.Take();
  }

  if (signal != 0) line.Stop(signal);
  while (line.Running() > 0) line.Step(PUMP_PERIOD);
  line.Step(0ms);
  board.Finish();
  PrintSummary(std::cout, batch.Units(), false);
  std::cout << TallyLine(line.Counted()) << '\n';
  PrintLineRecord(std::cout, line, options.count);
  std::cout.flush();
  if (signal == 0 && !line.JobDone()) return FlashExit::NoUnit;
  return MostSerious(batch.Units());
}

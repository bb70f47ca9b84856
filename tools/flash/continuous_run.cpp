#include "tools/flash/continuous_run.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "hid/udev_hotplug_events.h"
#include "hid/unit_arrival.h"
#include "tools/flash/all_units.h"
#include "tools/flash/interrupt.h"
#include "tools/flash/signal_descriptor.h"
#include "tools/flash/unit_batch.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* PROGRAM = "kelvox-flash";
// While children run, how long a look at their output waits before the
// hotplug events are looked at: the bound on how late a new unit is seen.
constexpr std::chrono::milliseconds PUMP_PERIOD = 100ms;

struct Tally {
  std::size_t flashed = 0;
  std::size_t failed = 0;
};

std::string TallyLine(const Tally& tally) {
  return "Tally: " + std::to_string(tally.flashed) + " flashed, " + std::to_string(tally.failed) + " failed";
}

}  // namespace

FlashExit FlashContinuously(IHidPlatform& platform, const FlashOptions& options,
                            const std::string& firmwarePath) {
  RunReportFile report;
  if (!OpenBatchReport(report, options, firmwarePath)) return FlashExit::CannotSave;

  SignalDescriptor signals;
  UdevHotplugEvents events(signals.Fd());
  UnitArrival arrival(platform, events, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  UnitBoard board = StandardOutputBoard();
  UnitBatch batch(options, firmwarePath, board, &report);
  Tally tally;
  // The nodes of the units flashed, or being flashed, that are still listed.
  std::set<std::string> known;
  std::set<std::string> running;

  // A unit listed now whose node is not known yet.
  const auto isNew = [&known](const HidInterfaceInfo& unit) { return known.count(unit.path) == 0; };
  const auto lookAgain = [&](const std::vector<HidInterfaceInfo>& units) {
    // A node that is gone, its run over, may come again as a new unit.
    for (auto it = known.begin(); it != known.end();) {
      const bool listed = std::any_of(units.begin(), units.end(),
                                      [&](const HidInterfaceInfo& unit) { return unit.path == *it; });
      it = listed || running.count(*it) != 0 ? std::next(it) : known.erase(it);
    }
    for (const HidInterfaceInfo& unit : units) {
      if (!isNew(unit)) continue;
      known.insert(unit.path);
      running.insert(unit.path);
      batch.Flash(unit);
    }
  };
  const auto countEnded = [&] {
    for (const std::size_t ended : batch.TakeEnded()) {
      const BatchUnit& unit = batch.Units()[ended];
      running.erase(unit.node);
      ++(UnitStatus(unit) == 0 ? tally.flashed : tally.failed);
      board.Line(TallyLine(tally));
    }
  };

  board.Line("Flashing each unit as it is plugged in; Ctrl-C ends.");
  // The units attached now. The arrival starts the events before it looks,
  // so that a unit plugged in meanwhile is in the listing or in an event.
  arrival.WaitUntil(
      [&](const std::vector<HidInterfaceInfo>& units) {
        lookAgain(units);
        return true;
      },
      std::nullopt, {});
  int signal = 0;
  while (signal == 0) {
    if (batch.Running() > 0) {
      batch.Pump(PUMP_PERIOD);
      countEnded();
      // Only what came meanwhile: no wait.
      const HotplugWake wake = events.Wait(std::chrono::steady_clock::now());
      if (wake == HotplugWake::Changed) lookAgain(arrival.Units());
      signal = signals.Take();
      continue;
    }
    // Nothing running: wait for the next unit, or for a signal.
    const ArrivalResult result = arrival.WaitUntil(
        [&](const std::vector<HidInterfaceInfo>& units) {
          lookAgain(units);
          return batch.Running() > 0;
        },
        std::nullopt, [&board] { board.Line("Waiting for a unit..."); });
    if (result.outcome == ArrivalOutcome::NoEvents) {
      std::cerr << PROGRAM << ": cannot wait for units to be plugged in: " << result.why << '\n';
      break;
    }
    signal = signals.Take();
  }

  if (signal != 0) batch.Interrupt(signal);
  while (batch.Running() > 0) {
    batch.Pump(PUMP_PERIOD);
    countEnded();
  }
  countEnded();
  board.Finish();
  PrintSummary(std::cout, batch.Units(), false);
  std::cout << TallyLine(tally) << '\n';
  std::cout.flush();
  if (signal == 0) return FlashExit::NoUnit;
  return MostSerious(batch.Units());
}

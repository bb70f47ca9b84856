#include "tools/flash/station/continuous_run.h"

#include <iostream>
#include <map>

#include "hid/udev_hotplug_events.h"
#include "hid/unit_arrival.h"
#include "tools/flash/program.h"
#include "tools/flash/signals/signal_descriptor.h"
#include "tools/flash/station/all_units.h"
#include "tools/flash/station/plug_tracker.h"
#include "tools/flash/station/unit_batch.h"

namespace {

using namespace std::chrono_literals;

// While children run, how long a look at their output waits before the
// hotplug events are looked at: the bound on how late a new unit is seen.
constexpr std::chrono::milliseconds PUMP_PERIOD = 100ms;

struct Tally {
  std::size_t flashed = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;  // another process was updating the unit
};

std::string TallyLine(const Tally& tally) {
  std::string line =
      "Tally: " + std::to_string(tally.flashed) + " flashed, " + std::to_string(tally.failed) + " failed";
  if (tally.skipped > 0) line += ", " + std::to_string(tally.skipped) + " skipped";
  return line;
}

// The line's plugs, their children and the tally.
class Line {
 public:
  Line(UnitArrival& arrival, UnitBatch& batch, UnitBoard& board)
      : m_arrival(arrival), m_batch(batch), m_board(board) {}

  // What a hotplug event told.
  void Changed(const HotplugChange& change) {
    if (change.action == HotplugChange::Action::Added) m_plugs.Added(change.node);
    if (change.action == HotplugChange::Action::Removed) {
      if (const std::optional<PlugTracker::PlugId> running = m_plugs.Removed(change.node)) {
        m_batch.Unplugged(m_unitOfPlug.at(*running));
      }
    }
  }

  // Looks at the units listed now and starts each plug that may start.
  void LookAgain() { Look(m_arrival.Units()); }
  void Look(const std::vector<HidInterfaceInfo>& units) {
    for (const HidInterfaceInfo& missed : m_plugs.Listed(units)) {
      Count(m_batch.Missed(missed, "the unit was unplugged before it could be flashed"));
    }
    for (const PlugTracker::PlugId plug : m_plugs.Startable()) {
      m_plugs.Started(plug);
      const std::size_t unit = m_batch.Flash(m_plugs.Unit(plug));
      m_unitOfPlug[plug] = unit;
      m_plugOfUnit[unit] = plug;
    }
  }

  // Counts the children that ended, and looks again at once if any did: a
  // plug may have waited for one of them.
  void TakeEnded() {
    const std::vector<std::size_t> ended = m_batch.TakeEnded();
    for (const std::size_t unit : ended) {
      const auto plug = m_plugOfUnit.find(unit);
      if (plug != m_plugOfUnit.end()) {
        m_plugs.Ended(plug->second);
        m_unitOfPlug.erase(plug->second);
        m_plugOfUnit.erase(plug);
      }
      Count(unit);
    }
    if (!ended.empty()) LookAgain();
  }

  const Tally& Counted() const { return m_tally; }

 private:
  void Count(std::size_t unit) {
    const int status = UnitStatus(m_batch.Units()[unit]);
    if (status == 0) {
      ++m_tally.flashed;
    } else if (status == static_cast<int>(FlashExit::UnitBusy)) {
      ++m_tally.skipped;
    } else {
      ++m_tally.failed;
    }
    m_board.Line(TallyLine(m_tally));
  }

  UnitArrival& m_arrival;
  UnitBatch& m_batch;
  UnitBoard& m_board;
  PlugTracker m_plugs;
  std::map<PlugTracker::PlugId, std::size_t> m_unitOfPlug;
  std::map<std::size_t, PlugTracker::PlugId> m_plugOfUnit;
  Tally m_tally;
};

}  // namespace

FlashExit FlashContinuously(IHidPlatform& platform, const FlashOptions& options,
                            const std::string& firmwarePath) {
  RunReportFile report;
  if (!OpenBatchReport(report, options, firmwarePath)) return FlashExit::CannotSave;

  SignalDescriptor signals;
  UdevHotplugEvents events(signals.Fd());
  UnitArrival arrival(platform, events, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  UnitBoard board = StandardOutputBoard(options.progress);
  UnitBatch batch(options, firmwarePath, board, &report);
  Line line(arrival, batch, board);

  board.Line("Flashing each unit as it is plugged in; Ctrl-C ends.");
  // The units attached now. The arrival starts the events before it looks,
  // so that a unit plugged in meanwhile is in the listing or in an event.
  arrival.WaitUntil(
      [&](const std::vector<HidInterfaceInfo>& units) {
        line.Look(units);
        return true;
      },
      std::nullopt, {});
  int signal = 0;
  while (signal == 0) {
    if (batch.Running() > 0) {
      batch.Pump(PUMP_PERIOD);
      line.TakeEnded();
      // Every event that came meanwhile, each told apart: no wait.
      bool changed = false;
      while (events.Wait(std::chrono::steady_clock::now()) == HotplugWake::Changed) {
        line.Changed(events.LastChange());
        changed = true;
      }
      if (changed) line.LookAgain();
      signal = signals.Take();
      continue;
    }
    // Nothing running: wait for the next unit, or for a signal.
    bool waited = false;
    const ArrivalResult result = arrival.WaitUntil(
        [&](const std::vector<HidInterfaceInfo>& units) {
          if (waited) line.Changed(events.LastChange());
          waited = true;
          line.Look(units);
          line.TakeEnded();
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
    line.TakeEnded();
  }
  line.TakeEnded();
  board.Finish();
  PrintSummary(std::cout, batch.Units(), false);
  std::cout << TallyLine(line.Counted()) << '\n';
  std::cout.flush();
  if (signal == 0) return FlashExit::NoUnit;
  return MostSerious(batch.Units());
}

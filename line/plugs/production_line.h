#pragma once
// A production line's logic, whoever drives it: the plugs as the hotplug
// events and listings tell them, a child for each plug that may start (a
// spare, started ahead, while the job needs more), the units that ended
// counted in the tally. kelvox-flash --continuous drives it
// from its terminal loop, the station window from its event loop; neither
// holds any of it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "hid/hid_platform.h"
#include "hid/unit_arrival.h"
#include "line/batch/unit_batch.h"
#include "line/batch/unit_view.h"
#include "line/plugs/plug_tracker.h"

struct LineTally {
  std::size_t flashed = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;    // another process was updating the unit
  std::size_t unplugged = 0;  // taken out before its update ended: no fault of the unit's
};

// "Tally: 6 flashed, 2 failed", and the unplugged and skipped ones when there
// are any.
std::string TallyLine(const LineTally& tally);
// The good units of those that were flashed or failed, in whole percent;
// none before the first.
std::optional<int> YieldPercent(const LineTally& tally);

// What a line is asked to keep to, as the gang programmers do.
struct LineLimits {
  int count = 0;           // the line ends after this many good units; 0: never
  int socketFailures = 0;  // failures in a row that hold a socket; 0: never
};

// One socket's record: its USB port, or the node of a unit with none.
struct SocketCounts {
  std::size_t flashed = 0;
  std::size_t failed = 0;
  int failedInRow = 0;
  bool held = false;  // no unit in it is flashed until it is cleared
};

class ProductionLine {
 public:
  // events: started by Start, kept running until the line ends.
  ProductionLine(IHidPlatform& platform, IHotplugEvents& events, UnitBatch& batch, UnitView& view,
                 LineLimits limits = {});

  // Starts the hotplug events, then flashes each unit attached now, so that a
  // unit plugged in meanwhile is in the listing or in an event.
  void Start();
  // Reads the children's output for at most wait, ended early by a hotplug
  // event or the events' stop descriptor, counts those that ended, takes
  // every hotplug event that came meanwhile without waiting for more, and
  // starts each plug that may start.
  void Step(std::chrono::milliseconds wait);
  // With no child running: waits for the next plug that starts a child, or
  // until the events' stop descriptor is readable. onWaiting runs once,
  // before the first wait.
  ArrivalResult WaitForUnit(const std::function<void()>& onWaiting);
  // Ends the line as a signal does: signal is passed on to every child, and
  // from now on no child is started; Step reaps them as they end.
  void Stop(int signal);
  std::size_t Running() const { return m_batch.Running(); }
  const LineTally& Counted() const { return m_tally; }
  // The sockets as their units' ends left them, by name (UnitName).
  const std::map<std::string, SocketCounts>& Sockets() const { return m_sockets; }
  // The operator has seen to a held socket: its units are flashed again.
  void Clear(const std::string& socket);
  // The job is done: count good units were flashed. No child is started
  // from then on.
  bool JobDone() const {
    return m_limits.count > 0 && m_tally.flashed >= static_cast<std::size_t>(m_limits.count);
  }

 private:
  void Changed(const HotplugChange& change);
  void LookAgain() { Look(m_arrival.Units()); }
  void Look(const std::vector<HidInterfaceInfo>& units);
  void TakeEnded();
  void Count(std::size_t unit);
  bool Held(const HidInterfaceInfo& unit) const;

  IHotplugEvents& m_events;
  UnitArrival m_arrival;
  UnitBatch& m_batch;
  UnitView& m_view;
  PlugTracker m_plugs;
  std::map<PlugTracker::PlugId, std::size_t> m_unitOfPlug;
  std::map<std::size_t, PlugTracker::PlugId> m_plugOfUnit;
  // The last unit on each node whose run ended, until its unit goes.
  std::map<std::string, std::size_t> m_endedOn;
  LineTally m_tally;
  LineLimits m_limits;
  std::map<std::string, SocketCounts> m_sockets;
  bool m_stopping = false;
};

/*
 * Turns hotplug events and listings into flashing runs and counts how they end. Start looks at the
 * attached units once; after that Step, or WaitForUnit while no child runs, drives the line.
 * Changed passes events to the plug tracker, Look starts children for the plugs it releases, and
 * TakeEnded frees the plugs of ended children, has them counted and looks again. Look fills the
 * two maps between plugs and batch units together, and TakeEnded clears them together.
 */
#include "line/plugs/production_line.h"

#include <optional>

std::string TallyLine(const LineTally& tally) {
  std::string line =
      "Tally: " + std::to_string(tally.flashed) + " flashed, " + std::to_string(tally.failed) + " failed";
  if (tally.unplugged > 0) line += ", " + std::to_string(tally.unplugged) + " unplugged";
  if (tally.skipped > 0) line += ", " + std::to_string(tally.skipped) + " skipped";
  return line;
}

std::optional<int> YieldPercent(const LineTally& tally) {
  const std::size_t judged = tally.flashed + tally.failed;
  if (judged == 0) return std::nullopt;
  // Rounds down: 2 flashed and 1 failed give 200 / 3 = 66. Skipped and unplugged units are not
  // part of the base.
  return static_cast<int>(100 * tally.flashed / judged);
}

ProductionLine::ProductionLine(IHidPlatform& platform, IHotplugEvents& events, UnitBatch& batch,
                               UnitView& view, LineLimits limits)
    : m_events(events),
      m_arrival(platform, events, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID),
      m_batch(batch),
      m_view(view),
      m_limits(limits) {}

void ProductionLine::Start() {
  m_arrival.WaitUntil(
      [this](const std::vector<HidInterfaceInfo>& units) {
        Look(units);
        return true;
      },
      std::nullopt, {});
}

void ProductionLine::Step(std::chrono::milliseconds wait) {
  // A stopping line reads no more events: they would wake it at once.
  const std::vector<int> wakers = m_stopping ? std::vector<int>() : m_events.Descriptors();
  m_batch.Pump(wait, wakers);
  // Comes before the check for stopping, so that children ending after Stop are still counted.
  TakeEnded();
  if (m_stopping) return;
  bool changed = false;
  // A deadline of now keeps Wait from blocking; the events are all taken in before the one listing
  // that follows them.
  while (m_events.Wait(std::chrono::steady_clock::now()) == HotplugWake::Changed) {
    Changed(m_events.LastChange());
    changed = true;
  }
  if (changed) LookAgain();
}

ArrivalResult ProductionLine::WaitForUnit(const std::function<void()>& onWaiting) {
  bool waited = false;
  return m_arrival.WaitUntil(
      [&](const std::vector<HidInterfaceInfo>& units) {
        // The first listing follows no event, so there is no change to pass on. Later ones need
        // the change in the tracker before Look, which settles the plugs by it.
        if (waited) Changed(m_events.LastChange());
        waited = true;
        Look(units);
        TakeEnded();
        return m_batch.Running() > 0;
      },
      std::nullopt, onWaiting);
}

void ProductionLine::Stop(int signal) {
  m_stopping = true;
  m_batch.Interrupt(signal);
}

void ProductionLine::Changed(const HotplugChange& change) {
  if (change.action == HotplugChange::Action::Added) m_plugs.Added(change.node);
  if (change.action != HotplugChange::Action::Removed) return;
  if (const std::optional<PlugTracker::PlugId> running = m_plugs.Removed(change.node)) {
    m_batch.Unplugged(m_unitOfPlug.at(*running));
  }
  if (const auto ended = m_endedOn.find(change.node); ended != m_endedOn.end()) {
    m_view.Pulled(ended->second);
    m_endedOn.erase(ended);
  }
}

void ProductionLine::Look(const std::vector<HidInterfaceInfo>& units) {
  // Counted with the units that ended, as the batch hands them on.
  for (const HidInterfaceInfo& missed : m_plugs.Listed(units))
    m_batch.Missed(missed, "the unit was unplugged before it could be flashed");
  // Checked only after the listing is taken in, so waiting units that were unplugged are still
  // reported once the job is done.
  if (JobDone()) return;
  // No more units are started than the job still needs.
  const auto needed = [this] {
    // With a count of 10, 8 flashed and 2 running, 8 + 2 < 10 is false and nothing starts; if one
    // of the two fails, 8 + 1 < 10 lets one more start.
    return m_limits.count == 0 ||
           m_tally.flashed + m_batch.Running() < static_cast<std::size_t>(m_limits.count);
  };
  for (const PlugTracker::PlugId plug : m_plugs.Startable()) {
    // A unit in a held socket waits there until the socket is cleared.
    if (Held(m_plugs.Unit(plug))) continue;
    if (!needed()) break;
    m_plugs.Started(plug);
    const std::size_t unit = m_batch.Flash(m_plugs.Unit(plug));
    m_unitOfPlug[plug] = unit;
    m_plugOfUnit[unit] = plug;
  }
  // The next plug's child, started while none is plugged in.
  if (needed() && !m_stopping) m_batch.KeepSpare();
}

// Counts the children that ended, and looks again at once if any did: a plug
// may have waited for one of them.
void ProductionLine::TakeEnded() {
  const std::vector<std::size_t> ended = m_batch.TakeEnded();
  for (const std::size_t unit : ended) {
    const auto plug = m_plugOfUnit.find(unit);
    // A unit that was only reported as missed has no plug recorded here, so there is nothing to
    // free.
    if (plug != m_plugOfUnit.end()) {
      m_plugs.Ended(plug->second);
      m_unitOfPlug.erase(plug->second);
      m_plugOfUnit.erase(plug);
    }
    const BatchUnit& done = m_batch.Units()[unit];
    // Only a unit that is still plugged in is remembered, so that Changed can tell the view when
    // it is pulled.
    if (!done.unplugged) m_endedOn[done.node] = unit;
    Count(unit);
  }
  if (!ended.empty() && !m_stopping) LookAgain();
}

bool ProductionLine::Held(const HidInterfaceInfo& unit) const {
  const auto socket = m_sockets.find(UnitName(unit.usbPort, unit.path));
  return socket != m_sockets.end() && socket->second.held;
}

void ProductionLine::Clear(const std::string& socket) {
  const auto held = m_sockets.find(socket);
  if (held == m_sockets.end() || !held->second.held) return;
  held->second.held = false;
  // Without this reset the next single failure would hold the socket again.
  held->second.failedInRow = 0;
  m_view.Line("[" + socket + "] cleared: its units are flashed again");
  if (!m_stopping) LookAgain();
}

void ProductionLine::Count(std::size_t unit) {
  const BatchUnit& ended = m_batch.Units()[unit];
  const int status = UnitStatus(ended);
  SocketCounts& socket = m_sockets[ended.name];
  if (status == 0) {
    ++m_tally.flashed;
    ++socket.flashed;
    socket.failedInRow = 0;
  } else if (status == static_cast<int>(FlashExit::UnitBusy)) {
    ++m_tally.skipped;
  } else if (status == static_cast<int>(FlashExit::Unplugged)) {
    // The operator's doing: no mark against the socket, nor one off.
    ++m_tally.unplugged;
  } else if (!IsInterruptStatus(status)) {
    ++m_tally.failed;
    ++socket.failed;
    ++socket.failedInRow;
  } else {
    // An interrupted run counts as failed in the tally but leaves the socket's record and its row
    // of failures as they were.
    ++m_tally.failed;
  }
  m_view.Line(TallyLine(m_tally));
  // With a limit of 3, the ends failed, unplugged, failed, failed hold the socket, as the
  // unplugged one leaves the row at 1; a flashed one would set it back to 0. Testing held keeps
  // the message to once per hold.
  if (m_limits.socketFailures > 0 && !socket.held && socket.failedInRow >= m_limits.socketFailures) {
    socket.held = true;
    m_view.Problem("[" + ended.name + "] held: its units failed " + std::to_string(socket.failedInRow) +
                   " times in a row; see to the socket, then clear it");
  }
}

/*
 * Filters the platform's listing by identifiers and lets the caller's predicate judge it; a
 * hotplug event only prompts a fresh listing, its content is not read here. The listening state
 * outlives a call: the source is started once, and after it fails later calls still list but no
 * longer wait.
 */
#include "hid/unit_arrival.h"

#include <utility>

UnitArrival::UnitArrival(IHidPlatform& platform, IHotplugEvents& events, std::uint16_t vendorId,
                         std::uint16_t productId)
    : m_platform(platform), m_events(events), m_vendorId(vendorId), m_productId(productId) {}

std::vector<HidInterfaceInfo> UnitArrival::Units() {
  std::vector<HidInterfaceInfo> units;
  for (HidInterfaceInfo& hidInterface : m_platform.Enumerate()) {
    if (hidInterface.HasIds(m_vendorId, m_productId)) {
      units.push_back(std::move(hidInterface));
    }
  }
  return units;
}

ArrivalResult UnitArrival::WaitUntil(const Enough& enough, IHotplugEvents::Deadline deadline,
                                     const std::function<void()>& onWaiting) {
  // Listening before the first look: a unit that comes between the two is
  // then in the listing or in an event, never in neither.
  if (!m_started) {
    // Set before the outcome is known, so a failed Start is not tried again.
    m_started = true;
    m_listening = m_events.Start(&m_whyNotListening);
  }
  ArrivalResult result;
  bool waiting = false;
  for (;;) {
    result.units = Units();
    if (enough(result.units)) {
      result.outcome = ArrivalOutcome::Present;
      return result;
    }
    // Comes after the listing, so units already present count even without events.
    if (!m_listening) {
      result.outcome = ArrivalOutcome::NoEvents;
      result.why = m_whyNotListening;
      return result;
    }
    if (!waiting) {
      waiting = true;
      if (onWaiting) onWaiting();
    }
    switch (m_events.Wait(deadline)) {
      case HotplugWake::Changed:
        break;
      case HotplugWake::TimedOut:
        result.outcome = ArrivalOutcome::TimedOut;
        return result;
      case HotplugWake::Interrupted:
        result.outcome = ArrivalOutcome::Interrupted;
        return result;
      case HotplugWake::Failed:
        // No return here: the next pass lists once more, so a unit that came as the events failed
        // still gives Present, else NoEvents.
        m_listening = false;
        m_whyNotListening = "the hotplug events stopped";
        break;
    }
  }
}

ArrivalResult UnitArrival::WaitForAny(IHotplugEvents::Deadline deadline,
                                      const std::function<void()>& onWaiting) {
  return WaitUntil([](const std::vector<HidInterfaceInfo>& units) { return !units.empty(); }, deadline,
                   onWaiting);
}

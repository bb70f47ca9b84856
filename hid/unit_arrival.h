#pragma once
// Waits for units to be plugged in: woken by hotplug events only, never by
// polling, and judged by the platform's own listing of HID interfaces.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

// What ended one wait for a hotplug event.
enum class HotplugWake {
  Changed,      // a HID device came or went: the listing is worth a look
  TimedOut,     // the deadline passed
  Interrupted,  // the owner's stop descriptor became readable
  Failed,       // no more events can come
};

// What the last Changed event was, where its source tells it.
struct HotplugChange {
  enum class Action { Other, Added, Removed };
  Action action = Action::Other;
  std::string node;  // the hidraw node it names ("/dev/hidraw3"); empty when unknown
};

// Where hotplug events come from: the kernel or udev for real units, a
// script in tests.
class IHotplugEvents {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // none: no limit

  virtual ~IHotplugEvents() = default;

  // Starts listening; events that come from then on are kept for Wait.
  // False, with the reason in *why, when none can come.
  virtual bool Start(std::string* why) = 0;
  // Returns with the next event, or when the deadline passes.
  virtual HotplugWake Wait(Deadline deadline) = 0;
  // The event the last Wait that returned Changed returned with.
  virtual HotplugChange LastChange() const { return {}; }
  // The descriptors whose readability means a Wait would return at once (an
  // event, or the owner's stop), so that a caller's own poll can watch them
  // beside its own; none where there are no such descriptors.
  virtual std::vector<int> Descriptors() const { return {}; }
};

enum class ArrivalOutcome { Present, TimedOut, Interrupted, NoEvents };

struct ArrivalResult {
  ArrivalOutcome outcome = ArrivalOutcome::NoEvents;
  std::vector<HidInterfaceInfo> units;  // the unit's interfaces listed last
  std::string why;                      // NoEvents: why no event can come
};

class UnitArrival {
 public:
  // Judges the interfaces listed now with the unit's identifiers.
  using Enough = std::function<bool(const std::vector<HidInterfaceInfo>& units)>;

  UnitArrival(IHidPlatform& platform, IHotplugEvents& events, std::uint16_t vendorId,
              std::uint16_t productId);

  // The listed interfaces with the unit's identifiers, in the platform's order.
  std::vector<HidInterfaceInfo> Units();

  // Returns once enough holds for the units listed, looking again at each
  // event. The events are started first and kept running across calls, so a
  // unit plugged in just before a look or between two calls is not missed.
  // onWaiting runs once, before the first wait, when enough does not hold at
  // once.
  ArrivalResult WaitUntil(const Enough& enough, IHotplugEvents::Deadline deadline,
                          const std::function<void()>& onWaiting);
  // Until at least one unit is listed.
  ArrivalResult WaitForAny(IHotplugEvents::Deadline deadline, const std::function<void()>& onWaiting);

 private:
  IHidPlatform& m_platform;
  IHotplugEvents& m_events;
  std::uint16_t m_vendorId;
  std::uint16_t m_productId;
  bool m_started = false;
  bool m_listening = false;
  std::string m_whyNotListening;
};

#pragma once
// kelvox-flash --wait: holds the run back until a unit is plugged in.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include "app/signing_policy.h"

#include "hid/hid_platform.h"
#include "hid/udev_hotplug_events.h"
#include "hid/unit_arrival.h"
#include "line/verdict/exit_status.h"
#include "tools/flash/signals/signal_descriptor.h"

class ConsoleView;

class UnitWait {
 public:
  explicit UnitWait(IHidPlatform& platform);

  // Returns at once when a unit is attached, or when HID support is
  // missing, so that the run reports that as it does without --wait.
  // Otherwise prints "Waiting for a unit..." to view and waits on the
  // hotplug events, at most limit, Ctrl-C ending it. nullopt: the run may go
  // on; else the status to end with, its reason printed on standard error.
  std::optional<FlashExit> ForAny(std::optional<std::chrono::seconds> limit, ConsoleView& view);
  // Then until no further unit has come for settle: a bench plugs its units
  // one after another. The same endings as ForAny.
  std::optional<FlashExit> UntilSettled(std::chrono::seconds settle);

 private:
  std::optional<FlashExit> Ended(const ArrivalResult& result, std::optional<std::chrono::seconds> limit);

  IHidPlatform& m_platform;
  SignalDescriptor m_interrupt;
  UdevHotplugEvents m_events;
  UnitArrival m_arrival;
};

// One wait for any unit, as UnitWait::ForAny, for one unit's run: none when
// the firmware file is missing or would be refused, its signature by
// signing too, so that the run's load reports that at once. That check only
// refuses: what the run says of the file comes from the load after the wait.
std::optional<FlashExit> WaitForUnit(IHidPlatform& platform, const std::string& firmwarePath,
                                     const SigningPolicy& signing, std::optional<std::chrono::seconds> limit,
                                     ConsoleView& view);

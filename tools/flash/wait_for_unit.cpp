/*
 * Holds a flashing run back until a unit is present, a time limit passes or a signal arrives.
 * WaitForUnit first rules out runs that would fail anyway, then lets UnitArrival wait on hotplug
 * events and turns its outcome into an exit status or nullopt.
 */
#include "tools/flash/wait_for_unit.h"

#include <csignal>
#include <iostream>

#include "firmware/hex_file.h"
#include "hid/udev_hotplug_events.h"
#include "hid/unit_arrival.h"
#include "tools/flash/console_view.h"
#include "tools/flash/interrupt.h"
#include "tools/flash/signal_descriptor.h"

namespace {

constexpr const char* PROGRAM = "kelvox-flash";

// The run checks the file before it looks for a unit; a file it would refuse
// is reported now rather than once a unit has been plugged in.
bool FirmwareFileUsable(const std::string& firmwarePath) {
  CHexFile file;
  return file.LoadPath(firmwarePath.c_str()) && file.Validate(nullptr);
}

}  // namespace

std::optional<FlashExit> WaitForUnit(IHidPlatform& platform, const std::string& firmwarePath,
                                     std::optional<std::chrono::seconds> limit, ConsoleView& view) {
  if (!platform.IsAvailable() || !FirmwareFileUsable(firmwarePath)) return std::nullopt;

  // Declared before events, which is given its descriptor, and so destroyed after it.
  SignalDescriptor interrupt;
  UdevHotplugEvents events(interrupt.Fd());
  UnitArrival arrival(platform, events, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  IHotplugEvents::Deadline deadline;
  // Without a limit the deadline keeps its default value. A limit counts from here, after the
  // firmware file has been checked.
  if (limit) deadline = std::chrono::steady_clock::now() + *limit;

  const ArrivalResult result = arrival.WaitForAny(deadline, [&view] { view.Line("Waiting for a unit..."); });
  switch (result.outcome) {
    case ArrivalOutcome::Present:
      return std::nullopt;
    case ArrivalOutcome::TimedOut:
      // limit is read here without a test, so this outcome must arise only when a limit was given.
      std::cerr << PROGRAM << ": no unit was plugged in within " << limit->count() << " s\n";
      return FlashExit::NoUnit;
    case ArrivalOutcome::Interrupted: {
      const int signal = interrupt.Take();
      std::cerr << PROGRAM << ": interrupted while waiting for a unit; no unit was touched\n";
      // If no signal number can be taken, the exit status is the one for SIGINT.
      return ExitForInterrupt(signal == 0 ? SIGINT : signal);
    }
    // Leaves the switch for the message below, which gives the reason held in the result.
    case ArrivalOutcome::NoEvents:
      break;
  }
  std::cerr << PROGRAM << ": cannot wait for a unit to be plugged in: " << result.why << '\n';
  return FlashExit::NoUnit;
}

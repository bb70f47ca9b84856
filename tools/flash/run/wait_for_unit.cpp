/*
 * Holds a run back until a unit is listed, a limit passes or a signal comes. WaitForUnit checks
 * the firmware file first and only then builds a UnitWait. Its waits hand what UnitArrival reports
 * to Ended, which turns it into an exit status with a message, or into nullopt when the run may go
 * on.
 */
#include "tools/flash/run/wait_for_unit.h"

#include <csignal>
#include <iostream>
#include <set>

#include "firmware/hex_file.h"
#include "line/children/flash_program.h"
#include "tools/flash/run/console_view.h"

namespace {

// A file the run would refuse is refused now, not once a unit has come. It
// is only a refusal: all the run says of the file, and its pin, come from
// the window's load after the wait, which reads it again.
bool FirmwareFileUsable(const std::string& firmwarePath, const SigningPolicy& signing) {
  CHexFile file;
  file.TrustKeys(signing.trusted);
  FirmwareFacts facts;
  // The order matters: each step needs the one before it, and CheckSigning reads the facts that
  // GetValidatedFacts fills in.
  return file.LoadPath(firmwarePath.c_str()) && file.Validate(nullptr) && file.GetValidatedFacts(facts) &&
         !CheckSigning(facts.signature, signing);
}

}  // namespace

// The members depend on one another in the order the class declares them: the events watch the
// signal descriptor, and the arrival uses the events.
UnitWait::UnitWait(IHidPlatform& platform)
    : m_platform(platform),
      m_events(m_interrupt.Fd()),
      m_arrival(platform, m_events, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID) {}

std::optional<FlashExit> UnitWait::ForAny(std::optional<std::chrono::seconds> limit, ConsoleView& view) {
  if (!m_platform.IsAvailable()) return std::nullopt;
  IHotplugEvents::Deadline deadline;
  if (limit) deadline = std::chrono::steady_clock::now() + *limit;
  return Ended(m_arrival.WaitForAny(deadline, [&view] { view.Line("Waiting for a unit..."); }), limit);
}

std::optional<FlashExit> UnitWait::UntilSettled(std::chrono::seconds settle) {
  std::set<std::string> seen;
  // True when a node not seen before is listed.
  const auto cameMore = [&seen](const std::vector<HidInterfaceInfo>& units) {
    bool more = false;
    // The insert stands left of the ||, so that every path is recorded even once more is true.
    for (const HidInterfaceInfo& unit : units) more = seen.insert(unit.path).second || more;
    return more;
  };
  cameMore(m_arrival.Units());
  for (;;) {
    // Each new unit starts the settle time afresh: with 5 s, units at 2 s and 6 s end the wait at
    // 11 s.
    const ArrivalResult result = m_arrival.WaitUntil(cameMore, std::chrono::steady_clock::now() + settle, {});
    // Here running out of time is the good ending. It must be caught before Ended, which would
    // read the limit that is passed empty below.
    if (result.outcome == ArrivalOutcome::TimedOut) return std::nullopt;
    if (result.outcome != ArrivalOutcome::Present) return Ended(result, std::nullopt);
  }
}

std::optional<FlashExit> UnitWait::Ended(const ArrivalResult& result,
                                         std::optional<std::chrono::seconds> limit) {
  switch (result.outcome) {
    case ArrivalOutcome::Present:
      return std::nullopt;
    case ArrivalOutcome::TimedOut:
      std::cerr << PROGRAM << ": no unit was plugged in within " << limit->count() << " s\n";
      return FlashExit::NoUnit;
    case ArrivalOutcome::Interrupted: {
      const int signal = m_interrupt.Take();
      std::cerr << PROGRAM << ": interrupted while waiting for a unit; no unit was touched\n";
      return ExitForInterrupt(signal == 0 ? SIGINT : signal);
    }
    case ArrivalOutcome::NoEvents:
      break;
  }
  std::cerr << PROGRAM << ": cannot wait for a unit to be plugged in: " << result.why << '\n';
  return FlashExit::NoUnit;
}

std::optional<FlashExit> WaitForUnit(IHidPlatform& platform, const std::string& firmwarePath,
                                     const SigningPolicy& signing, std::optional<std::chrono::seconds> limit,
                                     ConsoleView& view) {
  if (!FirmwareFileUsable(firmwarePath, signing)) return std::nullopt;
  // Built only for the wait: its descriptor holds the ending signals back until this returns.
  UnitWait wait(platform);
  return wait.ForAny(limit, view);
}

#include "tools/flash/wait_for_unit.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>

#include "firmware/hex_file.h"
#include "hid/udev_hotplug_events.h"
#include "hid/unit_arrival.h"
#include "tools/flash/console_view.h"
#include "tools/flash/interrupt.h"

namespace {

constexpr const char* PROGRAM = "kelvox-flash";

// Ctrl-C and SIGTERM, as a descriptor the wait watches, for as long as the
// object lives. Both are held back meanwhile, so that they reach the
// descriptor, not the process; one not taken is delivered when the object
// goes, so a signal just as the unit came still ends the tool before the unit
// is touched. An ignored signal (SIGINT in a script's background job) stays
// ignored.
class InterruptDescriptor {
 public:
  InterruptDescriptor() {
    sigemptyset(&m_signals);
    for (const int signal : {SIGINT, SIGTERM}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        sigaddset(&m_signals, signal);
      }
    }
    if (::pthread_sigmask(SIG_BLOCK, &m_signals, &m_previousMask) != 0) return;
    m_blocked = true;
    m_fd = ::signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~InterruptDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_blocked) ::pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
  }
  InterruptDescriptor(const InterruptDescriptor&) = delete;
  InterruptDescriptor& operator=(const InterruptDescriptor&) = delete;

  int Fd() const { return m_fd; }
  // Takes the signals that came, so that the tool ends with its own status;
  // returns the first.
  int Take() const {
    int first = 0;
    signalfd_siginfo taken{};
    while (m_fd >= 0 && ::read(m_fd, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
      if (first == 0) first = static_cast<int>(taken.ssi_signo);
    }
    return first;
  }

 private:
  sigset_t m_signals{};
  sigset_t m_previousMask{};
  bool m_blocked = false;
  int m_fd = -1;
};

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

  const InterruptDescriptor interrupt;
  UdevHotplugEvents events(interrupt.Fd());
  UnitArrival arrival(platform, events, KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID);
  IHotplugEvents::Deadline deadline;
  if (limit) deadline = std::chrono::steady_clock::now() + *limit;

  const ArrivalResult result = arrival.WaitForAny(deadline, [&view] { view.Line("Waiting for a unit..."); });
  switch (result.outcome) {
    case ArrivalOutcome::Present:
      return std::nullopt;
    case ArrivalOutcome::TimedOut:
      std::cerr << PROGRAM << ": no unit was plugged in within " << limit->count() << " s\n";
      return FlashExit::NoUnit;
    case ArrivalOutcome::Interrupted: {
      const int signal = interrupt.Take();
      std::cerr << PROGRAM << ": interrupted while waiting for a unit; no unit was touched\n";
      return ExitForInterrupt(signal == 0 ? SIGINT : signal);
    }
    case ArrivalOutcome::NoEvents:
      break;
  }
  std::cerr << PROGRAM << ": cannot wait for a unit to be plugged in: " << result.why << '\n';
  return FlashExit::NoUnit;
}

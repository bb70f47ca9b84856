#include "tools/flash/wait_for_unit.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>

#include "firmware/hex_file.h"
#include "hid/udev_hotplug_events.h"
#include "hid/unit_arrival.h"
#include "tools/flash/console_view.h"

namespace {

constexpr const char* PROGRAM = "kelvox-flash";

// Ctrl-C, as a descriptor the wait watches, for as long as the object lives.
// SIGINT is held back meanwhile, so that it reaches the descriptor, not the
// process; one not taken is delivered when the object goes, so a Ctrl-C
// just as the unit came still ends the tool before the unit is touched.
// An ignored SIGINT (a background job of a script) stays ignored.
class InterruptDescriptor {
 public:
  InterruptDescriptor() {
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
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
  // Takes the SIGINT that came, so that the tool ends with its own status.
  void Take() const {
    signalfd_siginfo taken{};
    while (m_fd >= 0 && ::read(m_fd, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
    }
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
    case ArrivalOutcome::Interrupted:
      interrupt.Take();
      std::cerr << PROGRAM << ": interrupted while waiting for a unit; no unit was touched\n";
      return FlashExit::Interrupted;
    case ArrivalOutcome::NoEvents:
      break;
  }
  std::cerr << PROGRAM << ": cannot wait for a unit to be plugged in: " << result.why << '\n';
  return FlashExit::NoUnit;
}

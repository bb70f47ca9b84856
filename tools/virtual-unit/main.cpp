// kelvox-virtual-unit: a virtual Kelvox unit in its bootloader, as a HID
// device of this machine's kernel.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/option_reader.h"
#include "cli/standard_descriptors.h"
#include "tools/virtual-unit/gadget_front.h"
#include "tools/virtual-unit/hidraw_node.h"
#include "tools/virtual-unit/report_server.h"
#include "tools/virtual-unit/request_log.h"
#include "tools/virtual-unit/uhid_front.h"
#include "tools/virtual-unit/unit_command.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* PROGRAM = "kelvox-virtual-unit";

// The handler does nothing but set this; the serving loops look at it between waits and do the
// cleaning up themselves.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void RequestStop(int) {
  g_stop = true;
}

// Without SA_RESTART, so that a signal also cuts a wait short.
void CatchStopSignals() {
  // The empty braces zero sa_flags too, which is what leaves SA_RESTART out.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void Say(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str());
}

// The message in RunUhid spells this out as "5 s", so change both together.
constexpr milliseconds NODE_WAIT{5000};
// Bounds how long a stop request that comes just before a wait goes unseen.
constexpr milliseconds LONGEST_WAIT{100};

// Serves the unit through the uhid file until a stop request; the exit
// status. created tells whether the device ever existed.
int RunUhid(const UnitCommand& command, ReportServer& server, bool& created) {
  const int fd = ::open(command.uhidPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, since building the message below may change errno.
    const int why = errno;
    char text[128];
    const char* hint = why == EACCES || why == EPERM ? "(it needs root, or write access to it)"
                                                     : "(is the uhid module loaded?)";
    Say(command.uhidPath + " is not available: " + strerror_r(why, text, sizeof text) + " " + hint);
    return 1;
  }
  UhidFront front(fd, server);
  // Without a given serial, process 4321 becomes "kelvox-virtual-unit-4321". The lookup below
  // searches for the same string, so units running side by side find their own nodes.
  const UhidIdentity identity{
      KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, "Kelvox Unit (virtual)",
      command.serial.empty() ? "kelvox-virtual-unit-" + std::to_string(::getpid()) : command.serial};
  std::string error;
  if (!front.Create(identity, &error)) {
    Say("cannot create the HID device: " + error);
    ::close(fd);
    return 1;
  }
  // Set only after the kernel took the device; main prints the request count and saves the flash
  // only then.
  created = true;

  int status = 0;
  std::string node;
  const auto nodeDeadline = std::chrono::steady_clock::now() + NODE_WAIT;
  while (!g_stop) {
    // Looks once per turn until the node is found, and the unit is served between the lookups.
    if (node.empty()) {
      node = FindHidrawNode("/sys", identity.vendorId, identity.productId, identity.uniq);
      if (!node.empty()) {
        std::printf("virtual Kelvox unit at %s\n", node.c_str());
        std::fflush(stdout);
      } else if (std::chrono::steady_clock::now() > nodeDeadline) {
        Say("no hidraw node appeared within 5 s (is hidraw enabled in this kernel?)");
        status = 1;
        break;
      }
    }
    // Short waits while the node is still sought, so it is reported within about 20 ms of
    // appearing; longer ones after that.
    if (!front.ServeOnce(node.empty() ? milliseconds(20) : LONGEST_WAIT, &error)) {
      Say(error);
      status = 1;
      break;
    }
  }
  // Reached from each way out of the loop, failures included, and before the close, because
  // Destroy still writes to fd.
  if (!front.Destroy(&error)) {
    Say("cannot destroy the HID device: " + error);
    status = 1;
  }
  ::close(fd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  UnitCommand command;
  std::string error;
  if (!ParseUnitCommand(argc - 1, argv + 1, command, &error)) {
    return RefuseArguments(PROGRAM, error);
  }
  if (command.help) {
    std::fputs(UNIT_USAGE, stdout);
    return 0;
  }
  if (command.version) return PrintVersion(PROGRAM);
  // Comes before either front starts, so that an early signal ends the loop in good order instead
  // of killing the process with the device half set up.
  CatchStopSignals();
  // Declared before server, whose watcher keeps a reference to it, so that the log is destroyed
  // after the server.
  RequestLog requestLog;
  ReportServer server(command.faults);
  if (!command.requestLog.empty()) {
    if (!requestLog.Open(command.requestLog, &error)) {
      Say("cannot write the request log: " + error);
      return 1;
    }
    server.WatchRequests([&requestLog](std::uint8_t request) { requestLog.Record(request); });
  }
  bool created = false;
  // Each front value other than "gadget" runs through uhid.
  int status = command.front == "gadget" ? RunGadgetFront(server, command.serial, g_stop, created)
                                         : RunUhid(command, server, created);
  // What a bench test reads to know a unit was left alone.
  if (created) std::printf("requests received: %d\n", server.Model().RequestsReceived());
  // Saves even when serving ended with an error, as long as the device existed; a failed save
  // alone also makes the exit status 1.
  if (created && !command.saveFlash.empty()) {
    if (!server.SaveImageArea(command.saveFlash, &error)) {
      Say("cannot save the flash: " + error);
      status = 1;
    }
  }
  return status;
}

#include "hid/udev_hotplug_events.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr const char* SUBSYSTEM = "hidraw";

// The poll time-out until deadline, rounded up so that a wake never comes
// before it; -1 for no deadline.
int PollTimeout(const IHotplugEvents::Deadline& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  constexpr long long LONGEST = 24 * 60 * 60 * 1000;  // a day; the loop waits again after it
  return static_cast<int>(left.count() < LONGEST ? left.count() : LONGEST);
}

HotplugChange ChangeOf(udev_device* device) {
  HotplugChange change;
  const char* const action = udev_device_get_action(device);
  const char* const node = udev_device_get_devnode(device);
  if (action != nullptr && std::strcmp(action, "add") == 0) change.action = HotplugChange::Action::Added;
  if (action != nullptr && std::strcmp(action, "remove") == 0) change.action = HotplugChange::Action::Removed;
  if (node != nullptr) change.node = node;
  return change;
}

}  // namespace

bool UdevDaemonRuns() {
  // The socket udevd listens on for udevadm; libudev's own test as well.
  return ::access("/run/udev/control", F_OK) == 0;
}

UdevHotplugEvents::UdevHotplugEvents(int stopFd) : m_stopFd(stopFd) {}

UdevHotplugEvents::~UdevHotplugEvents() {
  if (m_pMonitor != nullptr) udev_monitor_unref(m_pMonitor);
  if (m_pUdev != nullptr) udev_unref(m_pUdev);
}

bool UdevHotplugEvents::Start(std::string* why) {
  const auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  m_pUdev = udev_new();
  if (m_pUdev == nullptr) return fail("libudev cannot be used");
  // With a daemon, its event comes once the node has its permissions; the
  // kernel's may come before that.
  m_source = UdevDaemonRuns() ? "udev" : "kernel";
  m_pMonitor = udev_monitor_new_from_netlink(m_pUdev, m_source.c_str());
  if (m_pMonitor == nullptr) return fail("cannot listen to the " + m_source + "'s device events");
  const int filtered = udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, SUBSYSTEM, nullptr);
  const int receiving = filtered < 0 ? filtered : udev_monitor_enable_receiving(m_pMonitor);
  if (receiving < 0) {
    return fail("cannot listen to the " + m_source +
                "'s device events: " + std::system_category().message(-receiving));
  }
  return true;
}

std::vector<int> UdevHotplugEvents::Descriptors() const {
  std::vector<int> descriptors;
  if (m_pMonitor != nullptr) descriptors.push_back(udev_monitor_get_fd(m_pMonitor));
  if (m_stopFd >= 0) descriptors.push_back(m_stopFd);
  return descriptors;
}

HotplugWake UdevHotplugEvents::Wait(Deadline deadline) {
  if (m_pMonitor == nullptr) return HotplugWake::Failed;
  pollfd watched[2] = {{udev_monitor_get_fd(m_pMonitor), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
  const nfds_t count = m_stopFd >= 0 ? 2 : 1;
  for (;;) {
    const int ready = ::poll(watched, count, PollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return HotplugWake::Failed;
    }
    if (count == 2 && watched[1].revents != 0) return HotplugWake::Interrupted;
    if (ready == 0) {
      if (!deadline || std::chrono::steady_clock::now() < *deadline) continue;
      return HotplugWake::TimedOut;
    }
    if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return HotplugWake::Failed;
    // Does not block: the monitor's socket is read without waiting. A
    // message that is not a device (or another subsystem's) is skipped.
    udev_device* const device = udev_monitor_receive_device(m_pMonitor);
    if (device == nullptr) continue;
    const char* const subsystem = udev_device_get_subsystem(device);
    const bool ours = subsystem != nullptr && std::strcmp(subsystem, SUBSYSTEM) == 0;
    if (ours) m_lastChange = ChangeOf(device);
    udev_device_unref(device);
    if (ours) return HotplugWake::Changed;
  }
}

#pragma once
// Hotplug events of hidraw nodes from libudev: udev's own once it has set
// the node up (its permissions applied), or the kernel's where no udev
// daemon runs.
#include <string>

#include "hid/unit_arrival.h"

struct udev;
struct udev_monitor;

class UdevHotplugEvents : public IHotplugEvents {
 public:
  // stopFd: a descriptor whose readability ends a Wait (a signalfd, say);
  // -1 for none. It is watched, never read.
  explicit UdevHotplugEvents(int stopFd = -1);
  ~UdevHotplugEvents() override;
  UdevHotplugEvents(const UdevHotplugEvents&) = delete;
  UdevHotplugEvents& operator=(const UdevHotplugEvents&) = delete;

  bool Start(std::string* why) override;
  HotplugWake Wait(Deadline deadline) override;
  HotplugChange LastChange() const override { return m_lastChange; }
  // The monitor's socket once started, and the stop descriptor.
  std::vector<int> Descriptors() const override;

  // "udev" or "kernel": the events listened to, once started.
  const std::string& Source() const { return m_source; }

 private:
  int m_stopFd;
  udev* m_pUdev = nullptr;
  udev_monitor* m_pMonitor = nullptr;
  std::string m_source;
  HotplugChange m_lastChange;
};

// True when a udev daemon runs here, so that its events can be had.
bool UdevDaemonRuns();

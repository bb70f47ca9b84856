#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hid/hid_platform.h"

class HidrawPort;

// How long one report write may hold its caller. A healthy unit takes a report
// within a 1 ms USB frame. A stuck write costs its frame this once (the later
// reports fail at once), so a turn of the link's worker, writes plus a 100 ms
// read, stays well inside the 1000 ms the link waits for the worker to stop.
inline constexpr std::chrono::milliseconds HIDRAW_WRITE_TIMEOUT{500};

// Real units through the kernel's hidraw nodes: listed through libudev
// (hidraw_listing), each handle a node of our own opening (HidrawPort), so that a
// read can be woken and a write can be bounded without a thread where the
// kernel never holds it (uhid). The unit numbers no reports, so an input
// report reads as its 64 data bytes alone. The transport reads and writes
// through two handles of the same interface.
class HidrawPlatform : public IHidPlatform {
 public:
  explicit HidrawPlatform(std::chrono::milliseconds writeTimeout = HIDRAW_WRITE_TIMEOUT);
  // Closes what is still open.
  ~HidrawPlatform() override;
  HidrawPlatform(const HidrawPlatform&) = delete;
  HidrawPlatform& operator=(const HidrawPlatform&) = delete;

  bool IsAvailable() override;
  std::vector<HidInterfaceInfo> Enumerate() override;
  // Locks the hidraw node and its USB port (UnitLock), with the lock files
  // where UnitLockDirectory says, looked up once.
  bool LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) override;
  HidHandle Open(const std::string& path, std::string* whyFailed) override;
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  bool WriteReports(HidHandle handle, const std::uint8_t* reports65, std::size_t count,
                    const BeforeReport& beforeReport) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void WakeReader(HidHandle handle) override;
  void Close(HidHandle handle) override;

 private:
  // The node opened, or null with the system's reason in why.
  std::shared_ptr<HidrawPort> OpenPort(const std::string& path, std::string& why) const;
  std::shared_ptr<HidrawPort> Find(HidHandle handle);

  const std::chrono::milliseconds m_writeTimeout;
  const std::string m_lockDirectory;
  std::mutex m_mutex;  // guards the two below; transfers run outside it
  std::map<HidHandle, std::shared_ptr<HidrawPort>> m_ports;
  HidHandle m_lastHandle = HID_NO_HANDLE;
};

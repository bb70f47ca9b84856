#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hid/hid_platform.h"

class BoundedReportWriter;
struct hid_device_;

// How long one report write may hold its caller. A healthy unit takes a report
// within a 1 ms USB frame. A stuck write costs its frame this once (the later
// reports fail at once), so a turn of the link's worker, writes plus a 100 ms
// read, stays well inside the 1000 ms the link waits for the worker to stop.
inline constexpr std::chrono::milliseconds HIDAPI_WRITE_TIMEOUT{500};

// Real units through hidapi's hidraw backend. The unit numbers no reports, so
// an input report reads as its 64 data bytes alone. A handle's reads must not
// overlap its writes (hidapi keeps one error text per device); the transport
// reads and writes through two handles of the same interface.
class HidapiPlatform : public IHidPlatform {
 public:
  explicit HidapiPlatform(std::chrono::milliseconds writeTimeout = HIDAPI_WRITE_TIMEOUT);
  // Closes what is still open. hidapi stays initialised until the process
  // ends: its state is process-wide.
  ~HidapiPlatform() override;
  HidapiPlatform(const HidapiPlatform&) = delete;
  HidapiPlatform& operator=(const HidapiPlatform&) = delete;

  bool IsAvailable() override;
  std::vector<HidInterfaceInfo> Enumerate() override;
  // Locks the hidraw node and its USB port (UnitLock), with the lock files
  // where UnitLockDirectory says, looked up once.
  bool LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) override;
  HidHandle Open(const std::string& path, std::string* whyFailed) override;
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  // Reads in short slices: hidapi's reads cannot be woken.
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void WakeReader(HidHandle handle) override;
  void Close(HidHandle handle) override;

 private:
  struct Port {
    hid_device_* device = nullptr;
    std::shared_ptr<BoundedReportWriter> writer;  // owns the device's release
    std::shared_ptr<std::atomic<bool>> wake;      // set by WakeReader, taken by a read
  };
  bool Find(HidHandle handle, Port& port);

  const bool m_available;
  const std::chrono::milliseconds m_writeTimeout;
  const std::string m_lockDirectory;
  std::mutex m_mutex;  // guards the two below; transfers run outside it
  std::map<HidHandle, Port> m_ports;
  HidHandle m_lastHandle = HID_NO_HANDLE;
};

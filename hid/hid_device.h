#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

inline constexpr int HID_REPORT_LENGTH = 65;
inline constexpr int HID_REPORT_DATA_SIZE = 64;
inline constexpr int HID_READ_TIMEOUT_MS = 100;

enum class HidOpenOutcome {
  NotTried,
  Opened,
  NoHidSupport,
  NoUnitPresent,
  UnitNotOpenable,
  UnitBusy,  // another process holds the unit (UnitLock)
};

// The tool's only path to the unit: finds it by vendor and product
// identifiers, writes frames as output reports, hands input reports back.
class CHidDevice {
 public:
  explicit CHidDevice(IHidPlatform& platform);
  ~CHidDevice();
  CHidDevice(const CHidDevice&) = delete;
  CHidDevice& operator=(const CHidDevice&) = delete;

  // 1 when the unit was found and opened, else 0.
  int OpenDevice(int vendorId, int productId);
  int IsAttached() const;
  // Runs just before each report of a frame is written.
  using BeforeReport = IHidPlatform::BeforeReport;
  // Nonzero when the frame's last report was written.
  int WriteFrame(const std::uint8_t* frame, int length, const BeforeReport& beforeReport = {});
  // 64 with the report's data bytes in destination, or 0. Waits at most
  // HID_READ_TIMEOUT_MS for a report, less when woken.
  int ReadReport(std::uint8_t* destination, int capacity);
  // 64 with a report's data bytes in destination, or 0: a report already
  // queued, or one that comes within timeoutMs. A wake neither ends it nor is
  // taken by it.
  int DrainReport(std::uint8_t* destination, int timeoutMs);
  // Ends a ReadReport that is waiting (it returns 0 at once), or the next one
  // when none is waiting, so that a frame built on another thread goes out
  // without waiting out the read. Does nothing while no unit is open. Safe
  // from any thread.
  void WakeReader();
  void CloseDevice();

  // How the last OpenDevice ended, for the window's log, and the system's
  // reason (with the path) when a unit was found but could not be opened, or
  // which process holds it ("the unit on PORT is being updated by process
  // PID") when it is busy.
  HidOpenOutcome GetOpenOutcome() const;
  const std::string& GetOpenError() const;
  // The path of the unit whose reason GetOpenError gives; empty when none.
  const std::string& GetRefusedPath() const;
  // How many units the last OpenDevice found, and the path of the one it
  // opened (empty when none), so that a choice among several is not silent.
  int GetUnitsFound() const;
  const std::string& GetOpenedPath() const;
  // Whether the opened unit is still listed: a silent unit from one that was
  // unplugged.
  bool IsOpenedUnitListed();

 private:
  // Takes the unit's lock, then opens the interface twice (write handle,
  // then read handle). False when the lock or the read handle, through which
  // the unit is served, could not be had; nothing is sent either way.
  bool OpenInterface(const HidInterfaceInfo& unit);
  // Keeps the first refusal: it is the one the user can act on.
  void Refuse(const std::string& path, const std::string& why, bool busy);

  IHidPlatform& m_platform;
  int m_bHidLoaded = 0;
  HidHandle m_hWrite = HID_NO_HANDLE;
  // Atomic because WakeReader may run on any thread; only OpenDevice and
  // CloseDevice change it.
  std::atomic<HidHandle> m_hRead{HID_NO_HANDLE};
  int m_bAttached = 0;
  UnitLock m_unitLock;  // held from the open until CloseDevice
  bool m_bRefusedBusy = false;
  HidOpenOutcome m_openOutcome = HidOpenOutcome::NotTried;
  std::string m_strOpenError;
  std::string m_strRefusedPath;
  int m_nUnitsFound = 0;
  std::string m_strOpenedPath;
  std::vector<std::uint8_t> m_reports;  // a frame cut into reports, kept from frame to frame
};

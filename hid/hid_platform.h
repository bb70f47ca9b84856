#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hid/unit_lock.h"

// One present HID interface as the platform lists it.
struct HidInterfaceInfo {
  HidInterfaceInfo() = default;
  HidInterfaceInfo(std::string interfacePath, std::uint16_t vendor, std::uint16_t productNumber)
      : path(std::move(interfacePath)), vendorId(vendor), productId(productNumber) {}

  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // What a listing shows of it; the strings in UTF-8, empty when unknown.
  std::string serialNumber;
  std::string manufacturer;
  std::string product;
  std::uint16_t releaseNumber = 0;  // bcdDevice, as USB gives it
  // The USB port path (bus and port chain, "1-2.3"); empty for a unit with
  // no USB parent, such as a uhid or an in-process one.
  std::string usbPort;

  // Whether it carries these USB identifiers: how a unit is told from every
  // other HID device, by the listing alone.
  bool HasIds(std::uint16_t vendor, std::uint16_t productNumber) const {
    return vendorId == vendor && productId == productNumber;
  }
};

// Opaque handle of an open interface; 0 is never a valid handle.
using HidHandle = std::uintptr_t;
inline constexpr HidHandle HID_NO_HANDLE = 0;

// The platform operations CHidDevice rests on. Real units use the hidraw
// filling; tests and demos fill it with an in-process virtual unit.
class IHidPlatform {
 public:
  virtual ~IHidPlatform() = default;

  // False when HID support is missing altogether (no device can ever open).
  virtual bool IsAvailable() = 0;

  // The present HID interfaces, in the platform's order.
  virtual std::vector<HidInterfaceInfo> Enumerate() = 0;

  // Takes this process's exclusive hold of a listed unit before it is
  // opened, kept for as long as lock holds it; false, with why in refusal,
  // when it cannot be had (refusal.busy: another process holds it). Only a
  // unit other processes can reach needs one: by default every hold is
  // granted and holds nothing.
  virtual bool LockUnit(const HidInterfaceInfo& /*unit*/, UnitLock& /*lock*/, UnitLockRefusal& /*refusal*/) {
    return true;
  }

  // Opens a path for reading and writing; HID_NO_HANDLE on failure, with the
  // system's reason in *whyFailed when given.
  virtual HidHandle Open(const std::string& path, std::string* whyFailed) = 0;

  // Writes one 65-byte output report (byte 0 is the report number). Returns
  // within a bounded time; false on failure or time-out.
  virtual bool WriteReport(HidHandle handle, const std::uint8_t* report65) = 0;

  // Runs right before each report of a frame is written.
  using BeforeReport = std::function<void()>;
  // Writes count 65-byte reports one after the other (every one, even after
  // one fails), running beforeReport, when given, right before each; whether
  // the last was written. Bounded as the writes are: a platform may give
  // the whole frame the bound of one write. By default, WriteReport in turn.
  virtual bool WriteReports(HidHandle handle, const std::uint8_t* reports65, std::size_t count,
                            const BeforeReport& beforeReport) {
    bool written = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (beforeReport) beforeReport();
      written = WriteReport(handle, reports65 + i * 65);
    }
    return written;
  }

  // Waits at most timeoutMs for one input report and copies its 64 data bytes
  // to data64. Returns 64, or 0 on time-out, error, a short report or a
  // vanished device; data64 is untouched unless 64 is returned.
  virtual int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) = 0;

  // As ReadReport, but a wake neither ends it nor is taken: for taking in
  // what the unit sent before a request goes out. With timeoutMs 0 it takes
  // only a report already queued.
  virtual int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) = 0;

  // Ends the ReadReport on handle that is waiting (it returns 0 at once), or
  // the next one when none is waiting. One wake ends one read; reports stay
  // queued for the reads after it. Unknown or closed handles are ignored.
  // Safe from any thread, also while a read or write runs.
  virtual void WakeReader(HidHandle handle) = 0;

  virtual void Close(HidHandle handle) = 0;
};

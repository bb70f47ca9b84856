#pragma once
#include <string>
#include <vector>

#include "hid/hid_platform.h"

// Stands in front of a platform and passes every operation through; a front
// overrides those it changes (a choice of unit, a test's bent answers). A
// frame's reports reach a front one by one (WriteReports' default, through
// WriteReport); a front that changes no write may pass the frame on whole.
class PlatformFront : public IHidPlatform {
 public:
  explicit PlatformFront(IHidPlatform& inner) : m_inner(inner) {}

  bool IsAvailable() override { return m_inner.IsAvailable(); }
  std::vector<HidInterfaceInfo> Enumerate() override { return m_inner.Enumerate(); }
  bool LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) override {
    return m_inner.LockUnit(unit, lock, refusal);
  }
  HidHandle Open(const std::string& path, std::string* whyFailed) override {
    return m_inner.Open(path, whyFailed);
  }
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override {
    return m_inner.WriteReport(handle, report65);
  }
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override {
    return m_inner.ReadReport(handle, data64, timeoutMs);
  }
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override {
    return m_inner.DrainReport(handle, data64, timeoutMs);
  }
  void WakeReader(HidHandle handle) override { m_inner.WakeReader(handle); }
  void Close(HidHandle handle) override { m_inner.Close(handle); }

 protected:
  IHidPlatform& m_inner;
};

/*
 * Forwards HID platform calls to another IHidPlatform with the same arguments, and hands its
 * results back unchanged. A derived class can override one call and leave the rest alone; handles
 * stay those the unit's own Open gave.
 */
#pragma once
#include <string>
#include <vector>

#include "hid/hid_platform.h"

// Stands in front of a unit and passes every operation through; a test's
// front overrides those it bends.
class PlatformFront : public IHidPlatform {
 public:
  explicit PlatformFront(IHidPlatform& unit) : m_unit(unit) {}

  bool IsAvailable() override { return m_unit.IsAvailable(); }
  std::vector<HidInterfaceInfo> Enumerate() override { return m_unit.Enumerate(); }
  HidHandle Open(const std::string& path, std::string* whyFailed) override {
    return m_unit.Open(path, whyFailed);
  }
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override {
    return m_unit.WriteReport(handle, report65);
  }
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override {
    return m_unit.ReadReport(handle, data64, timeoutMs);
  }
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override {
    return m_unit.DrainReport(handle, data64, timeoutMs);
  }
  void WakeReader(HidHandle handle) override { m_unit.WakeReader(handle); }
  void Close(HidHandle handle) override { m_unit.Close(handle); }

 protected:
  // Held by reference and not owned, so the unit must outlive the front. Protected, so that an
  // override can still reach it.
  IHidPlatform& m_unit;
};

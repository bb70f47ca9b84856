#pragma once
#include "hid/hid_platform.h"

// A machine without HID support, for link tests that never reach a unit.
class NoHidPlatform : public IHidPlatform {
 public:
  bool IsAvailable() override { return false; }
  std::vector<HidInterfaceInfo> Enumerate() override { return {}; }
  HidHandle Open(const std::string&, std::string*) override { return HID_NO_HANDLE; }
  bool WriteReport(HidHandle, const std::uint8_t*) override { return false; }
  int ReadReport(HidHandle, std::uint8_t*, int) override { return 0; }
  int DrainReport(HidHandle, std::uint8_t*, int) override { return 0; }
  void WakeReader(HidHandle) override {}  // reads never wait
  void Close(HidHandle) override {}
};

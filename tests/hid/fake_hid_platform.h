#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hid/hid_platform.h"

// A scripted HID platform that records every call made through the seam.
class FakeHidPlatform : public IHidPlatform {
 public:
  struct ScriptedRead {
    int result = 0;         // what ReadReport returns
    std::uint8_t fill = 0;  // written over all 64 bytes, even when result is not 64
  };

  bool available = true;
  std::vector<HidInterfaceInfo> interfaces;
  std::map<std::string, std::string> unopenable;  // path -> the system's reason
  int failingOpenCall = -1;                       // index of one Open call that fails
  std::deque<ScriptedRead> reads;                 // none left: the read times out
  std::set<int> failingWrites;                    // indexes of WriteReport calls that fail
  bool unplugged = false;                         // reads return 0, writes fail
  std::string lockDirectory;                      // set: units are locked for real (UnitLock), by path

  std::vector<std::string> calls;
  std::vector<std::string> openedPaths;
  std::vector<std::array<std::uint8_t, 65>> writtenReports;
  std::vector<HidHandle> writeHandles;
  std::vector<HidHandle> readHandles;
  std::vector<HidHandle> wokenHandles;
  std::set<HidHandle> liveHandles;
  int badCloses = 0;

  bool IsAvailable() override {
    calls.push_back("IsAvailable");
    return available;
  }

  std::vector<HidInterfaceInfo> Enumerate() override {
    calls.push_back("Enumerate");
    return interfaces;
  }

  bool LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) override {
    calls.push_back("LockUnit");
    return lockDirectory.empty() || UnitLock::Take(lockDirectory, unit.path, unit.usbPort, lock, refusal);
  }
  HidHandle Open(const std::string& path, std::string* whyFailed) override {
    calls.push_back("Open " + path);
    const int call = m_openCalls++;
    const auto failure = unopenable.find(path);
    if (failure != unopenable.end() || call == failingOpenCall) {
      if (whyFailed != nullptr) *whyFailed = failure != unopenable.end() ? failure->second : "Device busy";
      return HID_NO_HANDLE;
    }
    openedPaths.push_back(path);
    const HidHandle handle = ++m_lastHandle;
    liveHandles.insert(handle);
    return handle;
  }

  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override {
    calls.push_back("Write");
    writeHandles.push_back(handle);
    std::array<std::uint8_t, 65> report;
    std::copy(report65, report65 + 65, report.begin());
    writtenReports.push_back(report);
    const int index = static_cast<int>(writtenReports.size()) - 1;
    return !unplugged && liveHandles.count(handle) == 1 && failingWrites.count(index) == 0;
  }

  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override {
    return TakeRead("Read " + std::to_string(timeoutMs), handle, data64);
  }

  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override {
    return TakeRead("Drain " + std::to_string(timeoutMs), handle, data64);
  }

  // Scripted reads never wait; the wake is only recorded.
  void WakeReader(HidHandle handle) override {
    calls.push_back("Wake");
    wokenHandles.push_back(handle);
  }

  void Close(HidHandle handle) override {
    calls.push_back("Close");
    if (liveHandles.erase(handle) != 1) ++badCloses;
  }

 private:
  // Reads and drains take the same script.
  int TakeRead(std::string call, HidHandle handle, std::uint8_t* data64) {
    calls.push_back(std::move(call));
    readHandles.push_back(handle);
    if (unplugged || reads.empty()) return 0;
    const ScriptedRead read = reads.front();
    reads.pop_front();
    std::fill(data64, data64 + 64, read.fill);
    return read.result;
  }

  int m_openCalls = 0;
  HidHandle m_lastHandle = HID_NO_HANDLE;
};

#pragma once
#include <cstdint>
#include <mutex>

#include "hid/hid_platform.h"

// A hostile unit: in front of a real one, it hands the tool every k-th input
// report as a well-formed answer frame (right CRC) to a command the tool never
// sends; the unit's own reports wait their turn.
class ForeignAnswers : public IHidPlatform {
 public:
  ForeignAnswers(IHidPlatform& unit, int everyKthRead, std::uint8_t command);

  bool IsAvailable() override { return m_unit.IsAvailable(); }
  std::vector<HidInterfaceInfo> Enumerate() override { return m_unit.Enumerate(); }
  HidHandle Open(const std::string& path, std::string* whyFailed) override {
    return m_unit.Open(path, whyFailed);
  }
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override {
    return m_unit.WriteReport(handle, report65);
  }
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void WakeReader(HidHandle handle) override { m_unit.WakeReader(handle); }
  void Close(HidHandle handle) override { m_unit.Close(handle); }

 private:
  IHidPlatform& m_unit;
  const int m_every;
  std::uint8_t m_report[64];
  std::mutex m_mutex;
  int m_reads = 0;
};

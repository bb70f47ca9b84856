#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emulator/virtual_unit.h"

// Several in-process virtual units behind one platform seam, as a bench with
// a row of units would show them: each listed under its own path
// ("virtual:kelvox-unit-2") with its own serial number ("VIRTUAL-0002"), each
// with its own flash. A handle belongs to the unit its path named.
class VirtualUnitRack : public IHidPlatform {
 public:
  // count units, each made from options with its own path and serial.
  // adjust, when given, changes the options of the unit numbered n (from 1)
  // before it is made: a fault of its own, say.
  using Adjust = std::function<void(std::size_t number, VirtualUnitOptions& unit)>;
  VirtualUnitRack(std::size_t count, const VirtualUnitOptions& options, const Adjust& adjust = {});

  std::size_t Count() const { return m_units.size(); }
  VirtualUnit& Unit(std::size_t index) { return *m_units.at(index); }
  // The unit listed under path; nullptr when none is.
  VirtualUnit* UnitAt(const std::string& path);

  bool IsAvailable() override;
  std::vector<HidInterfaceInfo> Enumerate() override;
  HidHandle Open(const std::string& path, std::string* whyFailed) override;
  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  void WakeReader(HidHandle handle) override;
  void Close(HidHandle handle) override;

 private:
  // The unit and its own handle behind one of ours; {nullptr, 0} if none.
  std::pair<VirtualUnit*, HidHandle> Find(HidHandle handle);

  std::vector<std::unique_ptr<VirtualUnit>> m_units;
  std::vector<std::string> m_paths;
  std::mutex m_mutex;  // guards the two below; transfers run outside it
  std::map<HidHandle, std::pair<VirtualUnit*, HidHandle>> m_handles;
  HidHandle m_lastHandle = HID_NO_HANDLE;
};

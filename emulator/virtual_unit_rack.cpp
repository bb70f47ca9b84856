/*
 * Presents several virtual units as one HID platform and routes each call to the unit behind its
 * path or handle. Units number their handles independently, so Open issues the rack's own number
 * and records the unit and its inner handle under it. Later calls look that pair up under m_mutex
 * but run on the unit after releasing it, so a waiting read does not block calls on other handles.
 */
#include "emulator/virtual_unit_rack.h"

#include <cstdio>

VirtualUnitRack::VirtualUnitRack(std::size_t count, const VirtualUnitOptions& options, const Adjust& adjust) {
  for (std::size_t i = 1; i <= count; ++i) {
    VirtualUnitOptions unit = options;
    // Runs before the path and serial number are set, so changes it makes to those two are
    // overwritten.
    if (adjust) adjust(i, unit);
    unit.path = std::string(VirtualUnit::PATH) + "-" + std::to_string(i);
    char serial[32];
    // Unit 3 gets the serial VIRTUAL-0003 and a path ending in -3.
    std::snprintf(serial, sizeof serial, "VIRTUAL-%04zu", i);
    unit.serialNumber = serial;
    // UnitAt pairs the two vectors by index, so they must grow together.
    m_paths.push_back(unit.path);
    m_units.push_back(std::make_unique<VirtualUnit>(unit));
  }
}

VirtualUnit* VirtualUnitRack::UnitAt(const std::string& path) {
  for (std::size_t i = 0; i < m_paths.size(); ++i) {
    if (m_paths[i] == path) return m_units[i].get();
  }
  return nullptr;
}

bool VirtualUnitRack::IsAvailable() {
  return true;
}

std::vector<HidInterfaceInfo> VirtualUnitRack::Enumerate() {
  std::vector<HidInterfaceInfo> interfaces;
  for (const auto& unit : m_units) {
    for (HidInterfaceInfo& listed : unit->Enumerate()) interfaces.push_back(std::move(listed));
  }
  return interfaces;
}

HidHandle VirtualUnitRack::Open(const std::string& path, std::string* whyFailed) {
  VirtualUnit* const unit = UnitAt(path);
  if (unit == nullptr) {
    if (whyFailed != nullptr) *whyFailed = path + ": No such file or directory";
    return HID_NO_HANDLE;
  }
  const HidHandle own = unit->Open(path, whyFailed);
  if (own == HID_NO_HANDLE) return HID_NO_HANDLE;
  const std::lock_guard lock(m_mutex);
  const HidHandle handle = ++m_lastHandle;
  m_handles.emplace(handle, std::make_pair(unit, own));
  return handle;
}

bool VirtualUnitRack::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  const auto [unit, own] = Find(handle);
  return unit != nullptr && unit->WriteReport(own, report65);
}

int VirtualUnitRack::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const auto [unit, own] = Find(handle);
  // An unknown handle yields 0 at once, as a closed one does in the unit itself.
  return unit != nullptr ? unit->ReadReport(own, data64, timeoutMs) : 0;
}

int VirtualUnitRack::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const auto [unit, own] = Find(handle);
  return unit != nullptr ? unit->DrainReport(own, data64, timeoutMs) : 0;
}

void VirtualUnitRack::WakeReader(HidHandle handle) {
  const auto [unit, own] = Find(handle);
  if (unit != nullptr) unit->WakeReader(own);
}

void VirtualUnitRack::Close(HidHandle handle) {
  std::pair<VirtualUnit*, HidHandle> found{nullptr, HID_NO_HANDLE};
  {
    const std::lock_guard lock(m_mutex);
    const auto at = m_handles.find(handle);
    if (at == m_handles.end()) return;
    found = at->second;
    // Removing the entry under the lock means that of two concurrent closes only one reaches the
    // unit.
    m_handles.erase(at);
  }
  // The unit's Close also wakes a read still waiting on this handle, which then returns 0.
  found.first->Close(found.second);
}

std::pair<VirtualUnit*, HidHandle> VirtualUnitRack::Find(HidHandle handle) {
  const std::lock_guard lock(m_mutex);
  const auto at = m_handles.find(handle);
  if (at == m_handles.end()) return {nullptr, HID_NO_HANDLE};
  // The pair is copied out, so it stays usable after the lock is released and the entry erased.
  return at->second;
}

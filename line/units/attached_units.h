#pragma once
// The units a run works on: real ones through the HID platform, the built-in
// virtual unit, or a rack of virtual units.
#include <memory>
#include <string>

#include "emulator/virtual_unit.h"
#include "emulator/virtual_unit_rack.h"
#include "hid/hid_platform.h"
#include "line/options/line_options.h"
#include "line/verdict/exit_status.h"

class AttachedUnits {
 public:
  // False, with failure and why set, when a --virtual-flash file cannot be
  // used.
  bool Make(const LineOptions& options, const std::string& firmwarePath, FlashExit& failure,
            std::string& why);

  IHidPlatform& Platform() { return m_virtualUnit ? *m_virtualUnit : *m_platform; }
  // The virtual unit listed under path; nullptr for a real one.
  VirtualUnit* VirtualAt(const std::string& path);
  // Whether the units are there from the start: nothing to wait for.
  bool AllThere() const { return m_virtualUnit != nullptr || m_rack != nullptr; }

 private:
  std::unique_ptr<VirtualUnit> m_virtualUnit;
  std::unique_ptr<IHidPlatform> m_platform;
  VirtualUnitRack* m_rack = nullptr;  // m_platform, when it is a rack
};

/*
 * Sets up the units a run works on from its options: a rack of virtual units, a single one, or the
 * default HID platform. Make builds the virtual ones with their faults and then presets their
 * flash, and it must have returned true before Platform is used. VirtualAt then leads from a
 * listed path back to the virtual unit behind it.
 */
#include "line/units/attached_units.h"

#include <cstdint>

#include "emulator/bootloader_model.h"
#include "firmware/flash_image.h"
#include "firmware/hex_file.h"
#include "hid/default_hid_platform.h"
#include "line/units/unit_flash_files.h"

namespace {

// The first address the unit will be asked to sum, where the bad-flash fault
// changes a byte: the start of the file's check range.
std::uint32_t CheckRangeStart(const std::string& firmwarePath) {
  // This default stands when the firmware file does not load, so the bad-flash fault still has an
  // address to change.
  std::uint32_t start = FLASH_IMAGE_BASE;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  CHexFile file;
  if (file.LoadPath(firmwarePath.c_str())) file.BuildImage(start, length, crc);
  return start;
}

VirtualUnitOptions VirtualUnitFor(const LineOptions& options, VirtualFault fault,
                                  const std::string& firmwarePath) {
  VirtualUnitOptions unit;
  unit.usbTiming = options.usbTiming;
  if (fault == VirtualFault::Silent) {
    unit.faults.silent = true;
  } else if (fault == VirtualFault::BadFlash) {
    // The firmware file is read for this fault alone; None leaves the unit's faults at their
    // defaults.
    unit.faults.corruptFlashAddress = CheckRangeStart(firmwarePath);
  }
  return unit;
}

// Presets the unit's flash from the --virtual-flash file, if one is given.
bool PresetVirtualFlash(VirtualUnit& unit, const LineOptions& options, FlashExit& failure, std::string& why) {
  bool tooLarge = false;
  if (!options.virtualFlashPath.empty() &&
      !PresetFlashFromFile(unit.Model(), options.virtualFlashPath, &why, &tooLarge)) {
    why = "--virtual-flash " + options.virtualFlashPath + ": " + why;
    // Only a file that is too large counts as refused; one that cannot be opened or read is
    // reported as missing.
    failure = tooLarge ? FlashExit::FileRefused : FlashExit::FileMissing;
    return false;
  }
  return true;
}

}  // namespace

bool AttachedUnits::Make(const LineOptions& options, const std::string& firmwarePath, FlashExit& failure,
                         std::string& why) {
  // The rack is tested first, so a count of virtual units wins when virtualUnit is set as well.
  if (options.virtualUnits > 0) {
    // A rack of N virtual units, each preset alike, each with its own fault.
    auto rack = std::make_unique<VirtualUnitRack>(
        static_cast<std::size_t>(options.virtualUnits),
        VirtualUnitFor(options, options.virtualFault, firmwarePath),
        [&](std::size_t number, VirtualUnitOptions& unit) {
          const auto own = options.virtualFaultsAt.find(static_cast<int>(number));
          // The unit's own fault replaces the common one and is not added to it: with bad-flash
          // for all and silent for unit 2, unit 2 is silent only.
          if (own != options.virtualFaultsAt.end())
            unit.faults = VirtualUnitFor(options, own->second, firmwarePath).faults;
        });
    for (std::size_t i = 0; i < rack->Count(); ++i) {
      if (!PresetVirtualFlash(rack->Unit(i), options, failure, why)) return false;
    }
    // Taken before the move, which empties rack; the object itself stays where it is, so the
    // pointer holds as long as m_platform owns it.
    m_rack = rack.get();
    m_platform = std::move(rack);
  } else if (options.virtualUnit) {
    m_virtualUnit =
        std::make_unique<VirtualUnit>(VirtualUnitFor(options, options.virtualFault, firmwarePath));
    if (!PresetVirtualFlash(*m_virtualUnit, options, failure, why)) return false;
  } else {
    m_platform = CreateDefaultHidPlatform();
  }
  return true;
}

VirtualUnit* AttachedUnits::VirtualAt(const std::string& path) {
  if (m_rack != nullptr) return m_rack->UnitAt(path);
  // A single virtual unit is returned whatever the path; with real units the pointer is empty,
  // which gives null.
  return m_virtualUnit.get();
}

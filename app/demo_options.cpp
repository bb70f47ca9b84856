#include "app/demo_options.h"

#include <charconv>
#include <cstdint>

#include "cli/option_reader.h"
#include "firmware/flash_image.h"

namespace {
// Not the updater's vendor id: with it the virtual unit is a device the
// window does not look for.
constexpr std::uint16_t NO_UNIT_VENDOR_ID = KELVOX_USB_VENDOR_ID ^ 0xFFFF;
}  // namespace

bool ParseDemoOptions(std::span<const char* const> arguments, DemoOptions& options, std::string* error) {
  std::string firmware;
  std::string programMs;
  std::string silentFrom;
  OptionReader reader;
  reader.HelpAndVersion(options.help, options.version);
  reader.Value("--firmware", firmware);
  reader.Value("--program-ms", programMs);
  reader.Switch("--auto-start", options.autoStart);
  reader.Switch("--silent", options.unit.faults.silent);
  reader.Value("--silent-from", silentFrom);
  bool badFlash = false;
  bool noUnit = false;
  reader.Switch("--bad-flash", badFlash);
  reader.Switch("--no-unit", noUnit);
  *error = reader.Read(arguments);
  if (!error->empty()) return false;
  if (static_cast<int>(options.unit.faults.silent) + static_cast<int>(badFlash) + static_cast<int>(noUnit) >
      1) {
    *error = "one of --silent, --bad-flash and --no-unit at most";
    return false;
  }
  // Firmware files begin at the image area's base, so its first byte lies
  // in every check range.
  if (badFlash) options.unit.faults.corruptFlashAddress = FLASH_IMAGE_BASE;
  // The unit answers to other USB ids than the window looks for.
  if (noUnit) options.unit.vendorId = NO_UNIT_VENDOR_ID;
  if (!firmware.empty()) options.firmwarePath = firmware;
  if (!silentFrom.empty()) {
    const char* end = silentFrom.data() + silentFrom.size();
    const auto [stop, status] =
        std::from_chars(silentFrom.data(), end, options.unit.faults.silentFromRequest);
    if (status != std::errc() || stop != end || options.unit.faults.silentFromRequest < 1) {
      *error = "bad --silent-from value: " + silentFrom;
      return false;
    }
  }
  if (!programMs.empty()) {
    int ms = 0;
    const char* end = programMs.data() + programMs.size();
    const auto [stop, status] = std::from_chars(programMs.data(), end, ms);
    if (status != std::errc() || stop != end || ms < 0) {
      *error = "bad --program-ms value: " + programMs;
      return false;
    }
    options.unit.usbTiming = true;
    options.unit.faults.programTimePerPacket = std::chrono::milliseconds(ms);
  }
  return true;
}

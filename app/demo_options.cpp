#include "app/demo_options.h"

#include <charconv>

#include "cli/option_reader.h"

bool ParseDemoOptions(std::span<const char* const> arguments, DemoOptions& options, std::string* error) {
  std::string firmware;
  std::string programMs;
  OptionReader reader;
  reader.HelpAndVersion(options.help, options.version);
  reader.Value("--firmware", firmware);
  reader.Value("--program-ms", programMs);
  reader.Switch("--auto-start", options.autoStart);
  reader.Switch("--silent", options.unit.faults.silent);
  *error = reader.Read(arguments);
  if (!error->empty()) return false;
  if (!firmware.empty()) options.firmwarePath = firmware;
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

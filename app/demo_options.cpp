#include "app/demo_options.h"

#include <charconv>
#include <cstring>

bool ParseDemoOptions(int argc, char** argv, DemoOptions& options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--firmware" && hasValue) {
      options.firmwarePath = argv[++i];
    } else if (option == "--program-ms" && hasValue) {
      const char* text = argv[++i];
      int ms = 0;
      const auto [end, status] = std::from_chars(text, text + std::strlen(text), ms);
      if (status != std::errc() || *end != '\0' || ms < 0) {
        *error = std::string("bad --program-ms value: ") + text;
        return false;
      }
      options.unit.usbTiming = true;
      options.unit.faults.programTimePerPacket = std::chrono::milliseconds(ms);
    } else if (option == "--auto-start") {
      options.autoStart = true;
    } else if (option == "--silent") {
      options.unit.faults.silent = true;
    } else {
      *error = "unknown option or missing value: " + option;
      return false;
    }
  }
  return true;
}

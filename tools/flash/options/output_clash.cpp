/*
 * Checks the --report, --log and --save-flash paths in that order, each against the firmware file
 * and then against the outputs after it, and returns a message for the first clash found.
 */
#include "tools/flash/options/output_clash.h"

#include <array>

#include "files/output_path.h"

std::string OutputClash(const FlashOptions& options, const std::string& firmwarePath) {
  struct Output {
    const char* option;
    const std::string& path;
  };
  const std::array<Output, 3> outputs = {{
      {"--report", options.reportPath},
      {"--log", options.logPath},
      {"--save-flash", options.saveFlashPath},
  }};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].path.empty()) continue;
    if (SameFile(outputs[i].path, firmwarePath)) {
      return std::string(outputs[i].option) + " " + outputs[i].path + ": it is the firmware file";
    }
    // Starting at i + 1 compares each pair once; an empty path is skipped on either side.
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (!outputs[j].path.empty() && SameFile(outputs[i].path, outputs[j].path)) {
        return std::string(outputs[i].option) + " and " + outputs[j].option +
               " name the same file: " + outputs[i].path;
      }
    }
  }
  return {};
}

#include "app/window_arguments.h"

#include <string_view>

WindowArguments ParseWindowArguments(std::span<const char* const> arguments) {
  WindowArguments parsed;
  std::span<const char* const> rest = arguments;
  // "--" ends the options, for a file whose name begins with a dash.
  const bool optionsEnded = !rest.empty() && std::string_view(rest[0]) == "--";
  if (optionsEnded) {
    rest = rest.subspan(1);
  }
  if (rest.empty()) {
    return parsed;
  }
  const std::string_view first = rest[0];
  if (!optionsEnded && (first == "--help" || first == "-h")) {
    parsed.help = rest.size() == 1;
  } else if (!optionsEnded && first.starts_with('-')) {
    parsed.error = "unknown option " + std::string(first);
    return parsed;
  } else if (first.empty()) {
    parsed.error = "the firmware file's path is empty";
    return parsed;
  } else {
    parsed.firmwarePath = std::string(first);
  }
  if (rest.size() > 1) {
    parsed.firmwarePath.reset();
    parsed.help = false;
    parsed.error = "one firmware file at most; unexpected '" + std::string(rest[1]) + "'";
  }
  return parsed;
}

/*
 * Lets the option reader fill the flags and operands, then checks the operands, so a reader error
 * takes precedence.
 */
#include "app/window_arguments.h"

#include <vector>

#include "cli/option_reader.h"

WindowArguments ParseWindowArguments(std::span<const char* const> arguments) {
  WindowArguments parsed;
  std::vector<std::string> files;
  OptionReader reader;
  reader.HelpAndVersion(parsed.help, parsed.version);
  // "--" ends the options, for a file whose name begins with a dash.
  reader.Operands("FIRMWARE.hex", files);
  parsed.error = reader.Read(arguments);
  // Help and version allow no file: "--help a.hex" is refused, as is "a.hex b.hex", whose message
  // names b.hex.
  if (parsed.error.empty() && files.size() > ((parsed.help || parsed.version) ? 0u : 1u)) {
    parsed.error = "one firmware file at most; unexpected '" + files.back() + "'";
  } else if (parsed.error.empty() && files.size() == 1 && files.front().empty()) {
    parsed.error = "the firmware file's path is empty";
  }
  // A refusal clears both flags and leaves firmwarePath unset.
  if (!parsed.error.empty()) {
    parsed.help = false;
    parsed.version = false;
    return parsed;
  }
  if (!files.empty()) parsed.firmwarePath = files.front();
  return parsed;
}

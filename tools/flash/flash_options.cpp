#include "tools/flash/flash_options.h"

#include <array>
#include <vector>

namespace {

constexpr std::string_view USAGE =
    R"(Usage: kelvox-flash [--firmware PATH] [--dry-run]
       kelvox-flash --virtual-unit [--usb-timing] [--virtual-flash FILE]
                    [--save-flash FILE] [--virtual-fault KIND]
                    [--firmware PATH] [--dry-run]
       kelvox-flash --help | --version

Replaces the firmware of a Kelvox unit attached by USB while it runs its
bootloader: erases the unit, writes the firmware file into it and has the
unit compute a CRC over what it received, which must equal the file's.
The log goes to standard output as it is written, followed by the verdict
as one line: "info: Update Success", or "error: " and what went wrong, with
the cause and a hint on the indented lines below it.

Options:
  --firmware PATH       the Intel HEX firmware file (default:
                        Kelvox_Ver110_Main.hex beside this executable)
  --dry-run             check the file and the unit, then stop after the
                        unit's version answer: nothing is erased or written
  --virtual-unit        flash the built-in virtual unit instead of a real one
  --usb-timing          give the virtual unit USB full-speed timing (one
                        report per 1 ms frame each way, erase and
                        programming times)
  --virtual-flash FILE  start the virtual unit with FILE in its image area
                        (raw bytes from 0x9D000000, as --save-flash writes
                        them; at most 5 MiB), as an earlier firmware left it
  --save-flash FILE     when the run ends, whatever its verdict, write the
                        virtual unit's flash 0x9D000000-0x9D4FFFFF (5 MiB)
                        to FILE as raw bytes
  --virtual-fault KIND  make the virtual unit misbehave, to see how a fault
                        is reported: "silent" (it never answers) or
                        "bad-flash" (a byte changes before the CRC, so the
                        verification fails)
  -h, --help            show this help and exit
  --version             show the version and exit

Exit status:
  0   "Update Success"; with --dry-run: the file and the unit are ready
  64  bad arguments
  65  the firmware file was refused (the log says why, with the line), or
      the --virtual-flash file is larger than the image area
  66  the firmware file or the --virtual-flash file is missing or cannot
      be read
  69  no unit was found, or it could not be opened
  70  the run ended without a verdict (a fault of the tool)
  73  the --save-flash file cannot be written
  74  the unit stopped answering ("No Response from the device...")
  76  "Verification failed": the unit's CRC differs from the file's
)";

constexpr std::string_view VIRTUAL_ONLY[] = {"--usb-timing", "--virtual-flash", "--save-flash",
                                             "--virtual-fault"};

struct Fault {
  std::string_view name;
  VirtualFault fault;
};
constexpr std::array<Fault, 2> FAULTS{
    {{"silent", VirtualFault::Silent}, {"bad-flash", VirtualFault::BadFlash}}};

// Splits "--name=value" into its parts; value is absent for "--name".
struct Argument {
  std::string_view name;
  std::string_view value;
  bool hasValue = false;
};

Argument Split(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (text.starts_with("--") && equals != std::string_view::npos) {
    return {text.substr(0, equals), text.substr(equals + 1), true};
  }
  return {text, {}, false};
}

}  // namespace

std::string_view FlashUsage() {
  return USAGE;
}

ParsedArguments ParseFlashArguments(std::span<const char* const> arguments) {
  ParsedArguments parsed;
  FlashOptions& options = parsed.options;
  auto fail = [&parsed](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };

  std::vector<std::string_view> seen;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view text = arguments[i] == nullptr ? std::string_view{} : arguments[i];
    const Argument argument = Split(text);
    const std::string_view name = argument.name;

    if (name == "-h" || name == "--help" || name == "--version") {
      if (argument.hasValue) return fail("option " + std::string(name) + " takes no value");
      options.action = name == "--version" ? FlashAction::Version : FlashAction::Help;
      return parsed;
    }
    if (!name.starts_with("-") || name == "-") {
      return fail("unexpected argument '" + std::string(text) + "'");
    }
    const bool takesValue = name == "--firmware" || name == "--virtual-flash" || name == "--save-flash" ||
                            name == "--virtual-fault";
    const bool isSwitch = name == "--virtual-unit" || name == "--usb-timing" || name == "--dry-run";
    if (!takesValue && !isSwitch) return fail("unknown option " + std::string(name));
    for (std::string_view earlier : seen) {
      if (earlier == name) return fail("option " + std::string(name) + " given twice");
    }
    seen.push_back(name);

    std::string_view value = argument.value;
    if (takesValue && !argument.hasValue) {
      // A following option means the value was forgotten; a path that
      // starts with '-' can still be given as --name=PATH.
      if (i + 1 >= arguments.size() || arguments[i + 1] == nullptr || arguments[i + 1][0] == '-') {
        return fail("option " + std::string(name) + " needs a value");
      }
      value = arguments[++i];
    } else if (!takesValue && argument.hasValue) {
      return fail("option " + std::string(name) + " takes no value");
    }
    if (takesValue && value.empty()) return fail("option " + std::string(name) + " needs a value");

    if (name == "--firmware") {
      options.firmwarePath = value;
    } else if (name == "--virtual-flash") {
      options.virtualFlashPath = value;
    } else if (name == "--save-flash") {
      options.saveFlashPath = value;
    } else if (name == "--virtual-fault") {
      bool known = false;
      for (const Fault& fault : FAULTS) {
        if (fault.name == value) {
          options.virtualFault = fault.fault;
          known = true;
        }
      }
      if (!known) return fail("unknown fault '" + std::string(value) + "' (silent or bad-flash)");
    } else if (name == "--virtual-unit") {
      options.virtualUnit = true;
    } else if (name == "--usb-timing") {
      options.usbTiming = true;
    } else if (name == "--dry-run") {
      options.dryRun = true;
    }
  }

  if (!options.virtualUnit) {
    for (std::string_view name : VIRTUAL_ONLY) {
      for (std::string_view given : seen) {
        if (given == name) return fail("option " + std::string(name) + " needs --virtual-unit");
      }
    }
  }
  return parsed;
}

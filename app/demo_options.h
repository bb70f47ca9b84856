#pragma once
#include <optional>
#include <span>
#include <string>

#include "emulator/virtual_unit.h"

// Options of the demo (the real tool takes none), among them the faults its
// virtual unit can show: each ending of the window can be seen without a unit.
struct DemoOptions {
  std::optional<std::string> firmwarePath;  // default: beside the executable
  VirtualUnitOptions unit;
  bool autoStart = false;  // press EXEC UPDATE as soon as it is enabled
  bool help = false;
  bool version = false;
};

// arguments: the command line without the program's name. False with
// *error set for an unknown option or a bad value.
bool ParseDemoOptions(std::span<const char* const> arguments, DemoOptions& options, std::string* error);

inline constexpr const char* DEMO_USAGE =
    "Usage: kelvox-updater-demo [--firmware PATH] [--program-ms N] [--silent | --bad-flash | --no-unit]\n"
    "                           [--silent-from N] [--auto-start]\n"
    "       kelvox-updater-demo --help | --version\n"
    "  --firmware PATH  firmware file (default: Kelvox_Ver110_Main.hex beside the executable,\n"
    "                   else the one chosen in the window)\n"
    "  --program-ms N   the virtual unit takes N ms to program each write packet (USB timing)\n"
    "  --silent         the virtual unit's bootloader never answers\n"
    "  --silent-from N  it answers no request from the Nth on: an update that stops where it is\n"
    "  --bad-flash      a byte of the virtual unit's flash changes, so the verification fails\n"
    "  --no-unit        no unit is attached\n"
    "  --auto-start     press EXEC UPDATE as soon as the unit has answered\n"
    "  -h, --help       show this text and exit\n"
    "  -V, --version    show the version and exit\n";

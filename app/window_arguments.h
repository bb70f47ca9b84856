#pragma once
#include <optional>
#include <span>
#include <string>

// The updater window's command line: nothing (the firmware file of its fixed
// name beside the executable, else one chosen in the window), or one firmware
// file, as a file manager's
// "Open With" passes it.
struct WindowArguments {
  std::optional<std::string> firmwarePath;
  bool help = false;
  bool version = false;
  std::string error;  // not empty: the arguments are refused, and why
};

// arguments: the command line without the program's name.
WindowArguments ParseWindowArguments(std::span<const char* const> arguments);

inline constexpr const char* WINDOW_USAGE =
    "Usage: Kelvox_Updater_Ver110 [FIRMWARE.hex]\n"
    "       Kelvox_Updater_Ver110 --help | --version\n"
    "Flashes FIRMWARE.hex into the Kelvox unit attached by USB; without it,\n"
    "Kelvox_Ver110_Main.hex beside this executable, or where there is none,\n"
    "the file chosen in the window.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n";

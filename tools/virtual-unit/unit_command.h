#pragma once
#include <string>

#include "emulator/bootloader_faults.h"

// What kelvox-virtual-unit was asked to do.
struct UnitCommand {
  std::string front = "uhid";
  std::string uhidPath = "/dev/uhid";
  std::string saveFlash;   // empty: the flash is not saved
  std::string serial;      // empty: one made from the process id
  std::string requestLog;  // empty: no log of the requests
  BootloaderFaults faults;
  bool help = false;
  bool version = false;
};

extern const char UNIT_USAGE[];

// Parses the arguments after the program name ("--name value" or
// "--name=value"); false with the reason in *error.
bool ParseUnitCommand(int argc, const char* const* argv, UnitCommand& command, std::string* error);

#pragma once
#include <string>

class OptionReader;
struct FlashOptions;

// The texts of the options that list and choose units, as read.
struct UnitOptionTexts {
  bool list = false;
  bool json = false;
  std::string device;
  std::string port;
  std::string serial;
  std::string virtualUnits;
};

// Registers --list, --json, --device, --port, --serial and --virtual-units.
void AddUnitOptions(OptionReader& reader, UnitOptionTexts& texts);

// Checks them against each other and the rest of options, and stores them
// there; why they are refused, or empty. --virtual-units sets virtualUnit,
// so that the options of the virtual unit apply to each of them.
std::string ReadUnitOptions(const UnitOptionTexts& texts, FlashOptions& options);

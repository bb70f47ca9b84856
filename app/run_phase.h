#pragma once
#include <functional>
#include <string>

#include "firmware/firmware_facts.h"

// How far the updater window's run went: each phase begins with its log line.
enum class UnitPhase {
  Loading,     // the firmware file is read and checked
  Opening,     // the unit is looked for and opened
  Connecting,  // its bootloader version is asked for
  Erasing,     // the erase was requested
  Writing,     // the erase is done; the writing began
  Written,     // every record was written
  Verifying,   // the unit was asked for its CRC
};

// What a front end hears of the run as it goes, typed: never read back from
// the log's text.
struct RunObserver {
  std::function<void(UnitPhase)> phase;
  std::function<void(const std::string& version)> bootloader;  // "1.10"
  // The file the load read and passed, told before any pin is checked
  // against it: the one value a front end names the firmware by.
  std::function<void(const FirmwareFacts&)> fileLoaded;
  // The file chosen in the window's chooser, and the node of the unit opened.
  std::function<void(const std::string& path)> fileChosen;
  std::function<void(const std::string& path)> unitOpened;
};

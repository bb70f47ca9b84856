#pragma once
// What the window shows of the firmware file: the facts of the line's load
// of it (LoadLineRelease), never a reading of its own.
#include <cstdint>
#include <optional>
#include <string>

#include "line/batch/line_release.h"

struct FirmwareShown {
  std::string name;                  // the file's name, without its folder
  std::uint64_t size = 0;            // the file's bytes
  std::uint64_t imageBytes = 0;      // its image's: the check range's length
  std::string sha256;                // empty when no load passed the file
  std::optional<std::uint16_t> crc;  // the check range's CRC, alike
  std::string signature;             // "Signed: KEYID, version 1.11", "Unsigned", or empty
  std::string problem;               // why the line cannot start with it; empty when it can
};

FirmwareShown ShownFirmware(const std::string& path, const LineRelease& release);

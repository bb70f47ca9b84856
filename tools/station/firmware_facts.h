#pragma once
// What the window shows of the firmware file before the line starts.
#include <cstdint>
#include <optional>
#include <string>

struct FirmwareFacts {
  std::string name;  // the file's name, without its folder
  std::uintmax_t size = 0;
  std::string sha256;                // empty when the file cannot be read
  std::optional<std::uint16_t> crc;  // the check range's CRC; none when the file is refused
  std::string problem;               // why the line cannot start with it; empty when it can
};

// expectedSha256: --expect-sha256 (lowercase hex), or empty.
FirmwareFacts ReadFirmwareFacts(const std::string& path, const std::string& expectedSha256);

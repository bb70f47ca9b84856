#pragma once
#include <cstdint>
#include <string>

// The log's line that names the firmware file about to be written: its name,
// its size and the CRC of its check range, the CRC the unit must return
// ("File: Kelvox_Ver110_Main.hex, 261 KiB, CRC 0x7314"). Sizes under 1 KiB
// are given in bytes, larger ones in whole KiB, rounded.
std::string FileLine(const std::string& path, std::uint64_t bytes, std::uint16_t crc);

// The last part of a path: the file's own name.
std::string FileNameOf(const std::string& path);

#pragma once
#include <cstdint>
#include <string>

// A size as every front end says it: bytes below 1 KiB, whole KiB (rounded)
// below 1 MiB, MiB with one decimal from there ("512 bytes", "325 KiB",
// "5.0 MiB").
std::string SizeText(std::uint64_t bytes);

// The firmware file's two sizes, each named: the file's own bytes and its
// image, the flash the unit is written and checked over (its check range,
// gaps included): "325 KiB file, 185 KiB image".
std::string FileSizes(std::uint64_t fileBytes, std::uint64_t imageBytes);

// The log's line that names the firmware file about to be written: its name,
// its two sizes and the CRC of its check range, the CRC the unit must return
// ("File: Kelvox_Ver110_Main.hex, 325 KiB file, 185 KiB image, CRC 0xDB00").
std::string FileLine(const std::string& path, std::uint64_t fileBytes, std::uint64_t imageBytes,
                     std::uint16_t crc);

// The last part of a path: the file's own name.
std::string FileNameOf(const std::string& path);

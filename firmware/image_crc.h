#pragma once
#include <cstdint>

// The same CRC-16 as Crc16 (and carrying on from an earlier value as
// Crc16Continue does), sixteen bytes a step through byte tables: the image
// check sums up to 5 MiB, and the nibble table's chain of two dependent
// look-ups per byte leaves the processor idle most of the time.
std::uint16_t ImageCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length);

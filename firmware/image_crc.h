#pragma once
#include <cstdint>

// The same CRC-16 as Crc16 (and carrying on from an earlier value as
// Crc16Continue does), with the same 16-entry nibble table, over sixteen
// vector lanes (where the processor has them) or eight lanes of the data at
// once: the image check sums up to 5 MiB, and one chain of dependent lookups
// leaves the processor idle most of the time.
std::uint16_t ImageCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length);

#pragma once
#include <cstdint>

// Carries a CRC-16 (as Crc16Continue does) over count copies of one byte
// value in O(log count) steps, so a range of billions of erased bytes costs
// no more than a few hundred table look-ups.
std::uint16_t Crc16ContinueFill(std::uint16_t crc, std::uint8_t fill, std::uint64_t count);

#pragma once
#include <cstddef>
#include <cstdint>

// The nibble-table CRC-16 of sixteen streams of n bytes each, data[k * n,
// (k + 1) * n) for k = 0 to 15, into lane[k], each from 0: the 16-entry
// table looked up for sixteen lanes at once by a byte shuffle. n must be a
// multiple of 16. False, with lane untouched, on a processor without the
// shuffle (SSSE3) or a build for another one.
bool SixteenLaneCrc16(const std::uint8_t* data, std::size_t n, std::uint16_t* lane);

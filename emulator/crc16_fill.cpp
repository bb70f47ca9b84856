#include "emulator/crc16_fill.h"

#include <array>

#include "protocol/crc16.h"

namespace {

// Carrying the CRC over a fixed byte sequence is an affine map over GF(2) of
// the 16-bit state: columns for the state's bits plus a constant. Maps for
// 2^k copies come from composing the map for 2^(k-1) copies with itself.
struct AffineMap {
  std::array<std::uint16_t, 16> column{};
  std::uint16_t constant = 0;

  std::uint16_t Linear(std::uint16_t state) const {
    std::uint16_t result = 0;
    for (int bit = 0; bit < 16; ++bit) {
      if ((state >> bit) & 1u) {
        result = static_cast<std::uint16_t>(result ^ column[static_cast<std::size_t>(bit)]);
      }
    }
    return result;
  }
  std::uint16_t Apply(std::uint16_t state) const {
    return static_cast<std::uint16_t>(Linear(state) ^ constant);
  }
};

AffineMap OneByte(std::uint8_t fill) {
  AffineMap map;
  map.constant = Crc16Continue(0, &fill, 1);
  for (int bit = 0; bit < 16; ++bit) {
    const auto state = static_cast<std::uint16_t>(1u << bit);
    map.column[static_cast<std::size_t>(bit)] =
        static_cast<std::uint16_t>(Crc16Continue(state, &fill, 1) ^ map.constant);
  }
  return map;
}

AffineMap Twice(const AffineMap& map) {
  AffineMap result;
  for (std::size_t bit = 0; bit < 16; ++bit) {
    result.column[bit] = map.Linear(map.column[bit]);
  }
  result.constant = map.Apply(map.constant);
  return result;
}

}  // namespace

std::uint16_t Crc16ContinueFill(std::uint16_t crc, std::uint8_t fill, std::uint64_t count) {
  AffineMap power = OneByte(fill);
  while (count != 0) {
    if (count & 1u) {
      crc = power.Apply(crc);
    }
    count >>= 1;
    if (count != 0) {
      power = Twice(power);
    }
  }
  return crc;
}

#include "firmware/image_crc.h"

#include <cstddef>

#include "link/crc16.h"

namespace {

constexpr std::uint16_t kPolynomial = 0x1021;
constexpr std::uint32_t kLanes = 8;

// a * b modulo the generator polynomial, both as residues of degree < 16.
std::uint16_t MultiplyMod(std::uint16_t a, std::uint16_t b) {
  std::uint16_t product = 0;
  for (int bit = 15; bit >= 0; --bit) {
    product = static_cast<std::uint16_t>((product << 1) ^ ((product & 0x8000) ? kPolynomial : 0));
    if ((b >> bit) & 1) {
      product ^= a;
    }
  }
  return product;
}

// The CRC has no initial value or final XOR, so it is linear: a register
// value carried over n further bytes becomes crc * x^(8n) mod P, XORed with
// the CRC of those bytes alone.
std::uint16_t CarryOver(std::uint16_t crc, std::uint32_t bytes) {
  std::uint16_t factor = 1;
  std::uint16_t square = 2;  // x
  for (std::uint64_t exponent = 8ull * bytes; exponent != 0; exponent >>= 1) {
    if (exponent & 1) {
      factor = MultiplyMod(factor, square);
    }
    square = MultiplyMod(square, square);
  }
  return MultiplyMod(crc, factor);
}

}  // namespace

std::uint16_t ImageCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length) {
  // Indices of pointer width: 32-bit unsigned ones would have to wrap, which
  // keeps the compiler from stepping eight pointers along.
  const std::size_t n = length / kLanes;
  // Independent chains through the same table and the same two lookups per
  // byte as Crc16, written out so that the compiler interleaves them.
  std::uint16_t lane[kLanes] = {};
  for (std::size_t i = 0; i < n; ++i) {
    lane[0] = Crc16Step(lane[0], data[i]);
    lane[1] = Crc16Step(lane[1], data[n + i]);
    lane[2] = Crc16Step(lane[2], data[2 * n + i]);
    lane[3] = Crc16Step(lane[3], data[3 * n + i]);
    lane[4] = Crc16Step(lane[4], data[4 * n + i]);
    lane[5] = Crc16Step(lane[5], data[5 * n + i]);
    lane[6] = Crc16Step(lane[6], data[6 * n + i]);
    lane[7] = Crc16Step(lane[7], data[7 * n + i]);
  }
  const auto laneLength = static_cast<std::uint32_t>(n);
  std::uint16_t combined = CarryOver(crc, kLanes * laneLength);
  for (std::uint32_t k = 0; k < kLanes; ++k) {
    combined ^= CarryOver(lane[k], (kLanes - 1 - k) * laneLength);
  }
  return Crc16Continue(combined, data + kLanes * n, length - kLanes * laneLength);
}

#include "firmware/image_crc.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "firmware/image_crc_vector.h"
#include "protocol/crc16.h"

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

// The nibble table, each entry moved to the upper half of a 32-bit word. A
// lane keeps its CRC there too: the top nibble is then the shift by 28 alone
// and the shift by 4 drops the bits that leave the CRC, so a nibble takes no
// masking, and no 16-bit register access slows the chain.
constexpr std::array<std::uint32_t, 16> HIGH_NIBBLE_TABLE = [] {
  std::array<std::uint32_t, 16> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = std::uint32_t{CRC16_NIBBLE_TABLE[i]} << 16;
  return table;
}();

// Crc16Step on a CRC held in the upper half: high nibble first, then the low.
inline std::uint32_t LaneStep(std::uint32_t crc, std::uint32_t byte) {
  crc = HIGH_NIBBLE_TABLE[(crc >> 28) ^ (byte >> 4)] ^ (crc << 4);
  return HIGH_NIBBLE_TABLE[(crc >> 28) ^ (byte & 0x0F)] ^ (crc << 4);
}

// The lane CRCs of data[k * n, (k + 1) * n) for k = 0 to 7, in the upper
// halves of lane: independent chains through the same table and the same two
// look-ups per byte as Crc16, written out so that the compiler interleaves
// them. A function of its own, so that the chains keep their registers.
__attribute__((noinline)) void SumLanes(const std::uint8_t* data, std::size_t n, std::uint32_t* lane) {
  std::uint32_t l0 = 0, l1 = 0, l2 = 0, l3 = 0, l4 = 0, l5 = 0, l6 = 0, l7 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    l0 = LaneStep(l0, data[i]);
    l1 = LaneStep(l1, data[n + i]);
    l2 = LaneStep(l2, data[2 * n + i]);
    l3 = LaneStep(l3, data[3 * n + i]);
    l4 = LaneStep(l4, data[4 * n + i]);
    l5 = LaneStep(l5, data[5 * n + i]);
    l6 = LaneStep(l6, data[6 * n + i]);
    l7 = LaneStep(l7, data[7 * n + i]);
  }
  const std::uint32_t sums[kLanes] = {l0, l1, l2, l3, l4, l5, l6, l7};
  std::copy(sums, sums + kLanes, lane);
}

// crc carried over lanes CRCs of laneLength bytes each, one after the other.
template <std::size_t LANES>
std::uint16_t Combine(std::uint16_t crc, const std::uint16_t (&lane)[LANES], std::uint32_t laneLength) {
  std::uint16_t combined = CarryOver(crc, LANES * laneLength);
  for (std::uint32_t k = 0; k < LANES; ++k) {
    combined ^= CarryOver(lane[k], (LANES - 1 - k) * laneLength);
  }
  return combined;
}

std::uint16_t EightLaneCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length) {
  // Indices of pointer width: 32-bit unsigned ones would have to wrap, which
  // keeps the compiler from stepping eight pointers along.
  const std::size_t n = length / kLanes;
  std::uint32_t sums[kLanes];
  SumLanes(data, n, sums);
  std::uint16_t lane[kLanes];
  for (std::uint32_t k = 0; k < kLanes; ++k) lane[k] = static_cast<std::uint16_t>(sums[k] >> 16);
  const auto laneLength = static_cast<std::uint32_t>(n);
  return Crc16Continue(Combine(crc, lane, laneLength), data + kLanes * n, length - kLanes * laneLength);
}

// Below this, the sixteen lanes would be too short to pay for their set-up.
constexpr std::uint32_t VECTOR_MINIMUM = 4096;

}  // namespace

std::uint16_t ImageCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length) {
  if (length >= VECTOR_MINIMUM) {
    const std::size_t n = length / (16 * 16) * 16;
    std::uint16_t lane[16];
    if (SixteenLaneCrc16(data, n, lane)) {
      const auto laneLength = static_cast<std::uint32_t>(n);
      return EightLaneCrc16(Combine(crc, lane, laneLength), data + 16 * n, length - 16 * laneLength);
    }
  }
  return EightLaneCrc16(crc, data, length);
}

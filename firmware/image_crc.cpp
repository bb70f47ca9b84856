#include "firmware/image_crc.h"

#include "link/crc16.h"

namespace {

constexpr std::uint16_t kPolynomial = 0x1021;
constexpr std::uint32_t kLanes = 4;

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
  const std::uint32_t laneLength = length / kLanes;
  const std::uint8_t* const lane0 = data;
  const std::uint8_t* const lane1 = lane0 + laneLength;
  const std::uint8_t* const lane2 = lane1 + laneLength;
  const std::uint8_t* const lane3 = lane2 + laneLength;
  // Four independent chains through the same table and the same two lookups
  // per byte as Crc16, interleaved so their lookups overlap.
  std::uint16_t crc0 = 0, crc1 = 0, crc2 = 0, crc3 = 0;
  for (std::uint32_t i = 0; i < laneLength; ++i) {
    crc0 = Crc16Step(crc0, lane0[i]);
    crc1 = Crc16Step(crc1, lane1[i]);
    crc2 = Crc16Step(crc2, lane2[i]);
    crc3 = Crc16Step(crc3, lane3[i]);
  }
  const std::uint16_t combined = CarryOver(crc, 4 * laneLength) ^ CarryOver(crc0, 3 * laneLength) ^
                                 CarryOver(crc1, 2 * laneLength) ^ CarryOver(crc2, laneLength) ^ crc3;
  return Crc16Continue(static_cast<std::uint16_t>(combined), data + 4 * laneLength, length - 4 * laneLength);
}

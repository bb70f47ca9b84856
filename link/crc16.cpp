#include "link/crc16.h"

namespace {
// T[i] = i * 0x1021; the shifted copies never overlap, so this equals the
// carry-less product.
constexpr std::uint16_t kNibbleTable[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};
}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length) {
  return Crc16Continue(0, data, length);
}

std::uint16_t Crc16Continue(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    const unsigned b = data[i];
    crc = static_cast<std::uint16_t>(kNibbleTable[((crc >> 12) ^ (b >> 4)) & 0x0F] ^ (crc << 4));
    crc = static_cast<std::uint16_t>(kNibbleTable[((crc >> 12) ^ b) & 0x0F] ^ (crc << 4));
  }
  return crc;
}

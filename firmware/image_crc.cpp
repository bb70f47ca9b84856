#include "firmware/image_crc.h"

#include <array>
#include <cstddef>

#include "protocol/crc16.h"

namespace {

constexpr std::size_t SLICES = 16;
using SliceTables = std::array<std::array<std::uint16_t, 256>, SLICES>;

// TABLES[k][b]: the CRC of byte b followed by k zero bytes, from 0. The CRC
// has no initial value or final XOR, so it is linear, and sixteen bytes come
// to the XOR of one look-up each, none waiting for another.
constexpr SliceTables MakeTables() {
  SliceTables tables{};
  for (unsigned b = 0; b < 256; ++b) tables[0][b] = Crc16Step(0, static_cast<std::uint8_t>(b));
  for (std::size_t k = 1; k < SLICES; ++k) {
    for (unsigned b = 0; b < 256; ++b) tables[k][b] = Crc16Step(tables[k - 1][b], 0);
  }
  return tables;
}
constexpr SliceTables TABLES = MakeTables();

}  // namespace

std::uint16_t ImageCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length) {
  const SliceTables& t = TABLES;
  std::size_t left = length;
  for (; left >= SLICES; left -= SLICES, data += SLICES) {
    // The register's two bytes fall on the first two data bytes.
    crc = static_cast<std::uint16_t>(
        t[15][data[0] ^ (crc >> 8)] ^ t[14][data[1] ^ (crc & 0xFF)] ^ t[13][data[2]] ^ t[12][data[3]] ^
        t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^ t[7][data[8]] ^ t[6][data[9]] ^
        t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^ t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]]);
  }
  for (; left > 0; --left) {
    crc = static_cast<std::uint16_t>(t[0][(crc >> 8) ^ *data++] ^ (crc << 8));
  }
  return crc;
}

#include "firmware/image_crc.h"

#include <array>
#include <cstring>

#include "link/crc16.h"

namespace {

// TABLES[k][x]: the CRC-16 of byte x followed by k zero bytes. The CRC has no
// initial value or final XOR, so it is linear: the CRC of eight bytes is the
// XOR of each byte's entry for its distance from the end.
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

Tables MakeTables() {
  Tables tables{};
  std::uint8_t message[8];
  for (unsigned k = 0; k < 8; ++k) {
    for (unsigned x = 0; x < 256; ++x) {
      std::memset(message, 0, sizeof message);
      message[0] = static_cast<std::uint8_t>(x);
      tables[k][x] = Crc16(message, k + 1);
    }
  }
  return tables;
}

const Tables& GetTables() {
  static const Tables tables = MakeTables();
  return tables;
}

}  // namespace

std::uint16_t ImageCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length) {
  const Tables& t = GetTables();
  std::uint32_t i = 0;
  // Carrying on from crc over bytes b equals the CRC of b with crc's two
  // bytes XORed into its first two.
  for (; i + 8 <= length; i += 8) {
    const std::uint8_t* b = data + i;
    crc = static_cast<std::uint16_t>(t[7][b[0] ^ (crc >> 8)] ^ t[6][b[1] ^ (crc & 0xFF)] ^ t[5][b[2]] ^
                                     t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
  }
  for (; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ data[i]]);
  }
  return crc;
}

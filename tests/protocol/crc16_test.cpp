/*
 * Checks Crc16 in two ways: against fixed results, and against a bit-by-bit calculation over a
 * patterned buffer at several lengths.
 */
#include "protocol/crc16.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Bit-at-a-time reference, to check the nibble table against.
std::uint16_t BitwiseCrc(const std::uint8_t* data, std::size_t length) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // The byte enters at the top: 0x01 becomes 0x0100, reaches 0x8000 after seven shifts, and the
    // eighth leaves 0x1021.
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

TEST(Crc16, KnownValues) {
  const char* digits = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0x0000);
  const std::uint8_t one = 0x01;
  const std::uint8_t two = 0x02;
  EXPECT_EQ(Crc16(&one, 1), 0x1021);
  EXPECT_EQ(Crc16(&two, 1), 0x2042);
}

TEST(Crc16, MatchesBitwiseReferenceOnEveryByteValue) {
  std::uint8_t data[512];
  for (int i = 0; i < 512; ++i) {
    // Since 7 is odd, 256 steps reach every byte value; the added i >> 8 makes the second half
    // differ from the first.
    data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  }
  for (std::uint32_t length : {1u, 2u, 255u, 256u, 512u}) {
    EXPECT_EQ(Crc16(data, length), BitwiseCrc(data, length)) << length;
  }
}

}  // namespace

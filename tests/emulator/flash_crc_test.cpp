/*
 * Compares the CRC continued over a run of one repeated byte with the CRC over the same bytes in a
 * buffer, from empty runs to 100001 bytes, more than 16 bits can count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator/crc16_fill.h"
#include "protocol/crc16.h"

namespace {

TEST(Crc16FillTest, EqualsTheCrcOverTheBytesSpelledOut) {
  for (std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0x5A}}) {
    for (std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0x31C3}}) {
      for (std::uint32_t count : {0u, 1u, 2u, 3u, 255u, 4096u, 100001u}) {
        const std::vector<std::uint8_t> bytes(count, fill);
        EXPECT_EQ(Crc16ContinueFill(start, fill, count), Crc16Continue(start, bytes.data(), count))
            << "fill " << int{fill} << " start " << start << " count " << count;
      }
    }
  }
}

}  // namespace

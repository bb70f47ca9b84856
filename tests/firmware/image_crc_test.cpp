/*
 * Holds ImageCrc16 against Crc16Continue over the same generated bytes, varying the start value,
 * the length and the alignment of the data. A fixed check value at the end ties the result to
 * something outside both functions.
 */
#include "firmware/image_crc.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/crc16.h"

namespace {

TEST(ImageCrc, EqualsTheNibbleCrcForAnyLengthAndStart) {
  std::vector<std::uint8_t> data(4099);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : data) {
    // Unsigned overflow wraps, and the seed is fixed, so each run sees the same data.
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  const std::uint16_t starts[] = {0x0000, 0xFFFF, 0x1D2C};
  for (std::uint16_t start : starts) {
    // Covers the empty input and goes past two steps of sixteen; the offsets shift the data off
    // its alignment.
    for (std::uint32_t length = 0; length <= 40; ++length) {
      for (std::uint32_t offset = 0; offset < 3; ++offset) {
        EXPECT_EQ(ImageCrc16(start, data.data() + offset, length),
                  Crc16Continue(start, data.data() + offset, length))
            << "start " << start << " length " << length << " offset " << offset;
      }
    }
    EXPECT_EQ(ImageCrc16(start, data.data(), 4099), Crc16Continue(start, data.data(), 4099));
  }
  // Whole steps of sixteen with every kind of remainder behind them.
  std::vector<std::uint8_t> image(5 * 1024 * 1024 + 300);
  for (std::uint8_t& b : image) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  // The longest length, read from offset 1, ends exactly at the end of the buffer.
  for (std::uint32_t length : {4095u, 4096u, 4097u, 4351u, 8191u, 65536u + 255u, 5u * 1024 * 1024 + 299}) {
    EXPECT_EQ(ImageCrc16(0x1D2C, image.data() + 1, length), Crc16Continue(0x1D2C, image.data() + 1, length))
        << "length " << length;
  }
  // Random starts, offsets and lengths over random data.
  for (int round = 0; round < 200; ++round) {
    state = state * 1103515245u + 12345u;
    // At most 63 + 69999 bytes, well inside the image.
    const std::uint32_t offset = state % 64;
    state = state * 1103515245u + 12345u;
    const std::uint32_t length = state % 70000;
    state = state * 1103515245u + 12345u;
    const auto start = static_cast<std::uint16_t>(state >> 8);
    EXPECT_EQ(ImageCrc16(start, image.data() + offset, length),
              Crc16Continue(start, image.data() + offset, length))
        << "start " << start << " length " << length << " offset " << offset;
  }
  const char* digits = "123456789";
  // 0x31C3 is the published check value of CRC-16/XMODEM, which starts at 0.
  EXPECT_EQ(ImageCrc16(0, reinterpret_cast<const std::uint8_t*>(digits), 9), 0x31C3);
}

}  // namespace

/*
 * Checks framing byte by byte: command packets go through AppendPacketCrc and EncodeFrame, and a
 * bare packet goes to EncodeFrame alone to show which values get an escape.
 */
#include "protocol/frame_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> Frame(std::vector<std::uint8_t> packet) {
  packet.resize(packet.size() + 2);
  const std::uint32_t length = AppendPacketCrc(packet.data(), static_cast<std::uint32_t>(packet.size() - 2));
  // Room for the worst case, every byte escaped, plus SOH and EOT: the version packet is 3 bytes
  // with its CRC, so 8 are reserved and 7 used.
  std::vector<std::uint8_t> frame(2 * length + 2);
  std::uint16_t fill = 0;
  EncodeFrame(packet.data(), length, frame.data(), fill);
  EXPECT_EQ(fill, EncodedFrameLength(packet.data(), length));
  frame.resize(fill);
  return frame;
}

TEST(FrameEncoding, CommandFramesOfTheProtocol) {
  // Version: the command byte and the CRC's high byte are escaped.
  EXPECT_EQ(Frame({0x01}), (std::vector<std::uint8_t>{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
  // Erase: nothing to escape.
  EXPECT_EQ(Frame({0x02}), (std::vector<std::uint8_t>{0x01, 0x02, 0x42, 0x20, 0x04}));
}

TEST(FrameEncoding, EscapesOnlyTheThreeControlValues) {
  const std::uint8_t packet[] = {0x00, 0x01, 0x04, 0x10, 0xFF, 0x11};
  std::uint8_t frame[14];
  std::uint16_t fill = 0;
  EncodeFrame(packet, sizeof packet, frame, fill);
  // Six packet bytes, three escapes and two delimiters make 11; 0x11 stays bare although 0x10 next
  // to it in value does not.
  const std::uint8_t expected[] = {0x01, 0x00, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0xFF, 0x11, 0x04};
  ASSERT_EQ(fill, sizeof expected);
  EXPECT_EQ(0, std::memcmp(frame, expected, sizeof expected));
}

}  // namespace

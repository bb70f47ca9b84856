/*
 * Turns a packet into the bytes of a frame. AppendPacketCrc goes before EncodeFrame, so that CRC
 * bytes equal to a control character are escaped like the rest.
 */
#include "protocol/frame_encoding.h"

#include "protocol/crc16.h"

std::uint32_t EncodedFrameLength(const std::uint8_t* packet, std::uint32_t packetLength) {
  // Two for SOH and EOT, which stay unescaped: packet 01 02 10 takes 3 + 2 + 2 = 7 bytes.
  std::uint32_t length = packetLength + 2;
  for (std::uint32_t i = 0; i < packetLength; ++i) {
    length += NeedsEscape(packet[i]) ? 1 : 0;
  }
  return length;
}

void EncodeFrame(const std::uint8_t* packet, std::uint32_t packetLength, std::uint8_t* frame,
                 std::uint16_t& fill) {
  frame[fill++] = FRAME_SOH;
  for (std::uint32_t i = 0; i < packetLength; ++i) {
    if (NeedsEscape(packet[i])) {
      frame[fill++] = FRAME_DLE;
    }
    frame[fill++] = packet[i];
  }
  frame[fill++] = FRAME_EOT;
}

std::uint32_t AppendPacketCrc(std::uint8_t* packet, std::uint32_t length) {
  const std::uint16_t crc = Crc16(packet, length);
  packet[length] = static_cast<std::uint8_t>(crc & 0xFF);
  packet[length + 1] = static_cast<std::uint8_t>(crc >> 8);
  return length + 2;
}

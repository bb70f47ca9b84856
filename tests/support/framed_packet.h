#pragma once
#include <cstdint>
#include <vector>

#include "protocol/frame_encoding.h"

// A packet (command byte and payload) with its CRC appended, framed as it
// travels on the wire.
inline std::vector<std::uint8_t> FramedPacket(std::vector<std::uint8_t> packet) {
  packet.resize(packet.size() + 2);
  const std::uint32_t length = AppendPacketCrc(packet.data(), static_cast<std::uint32_t>(packet.size() - 2));
  std::vector<std::uint8_t> frame(2 * length + 2);
  std::uint16_t fill = 0;
  EncodeFrame(packet.data(), length, frame.data(), fill);
  frame.resize(fill);
  return frame;
}

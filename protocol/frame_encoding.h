#pragma once
#include <cstdint>

// Control characters of the frame format.
inline constexpr std::uint8_t FRAME_SOH = 0x01;
inline constexpr std::uint8_t FRAME_EOT = 0x04;
inline constexpr std::uint8_t FRAME_DLE = 0x10;

// True for the three byte values that travel behind a DLE inside a frame.
constexpr bool NeedsEscape(std::uint8_t b) {
  return b == FRAME_SOH || b == FRAME_EOT || b == FRAME_DLE;
}

// Number of frame bytes that EncodeFrame appends for this packet.
std::uint32_t EncodedFrameLength(const std::uint8_t* packet, std::uint32_t packetLength);

// Appends SOH, the packet with 0x01/0x04/0x10 each preceded by DLE, then EOT,
// at frame[fill], advancing fill. The caller provides room for
// EncodedFrameLength(packet, packetLength) bytes (at most 2 * packetLength + 2).
void EncodeFrame(const std::uint8_t* packet, std::uint32_t packetLength, std::uint8_t* frame,
                 std::uint16_t& fill);

// Appends the CRC-16 of packet[0 .. length-1] behind it, low byte first, and
// returns the new length. packet must have room for two more bytes.
std::uint32_t AppendPacketCrc(std::uint8_t* packet, std::uint32_t length);

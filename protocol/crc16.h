#pragma once
#include <cstddef>
#include <cstdint>

// CRC-16 with polynomial 0x1021, initial value 0, MSB first, no reflection and
// no final XOR (the XMODEM parameters), a nibble at a time. Used for packets
// and for the firmware image check.
std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length);

// Carries on from an earlier result: Crc16Continue(Crc16(a, n), b, m) is the
// CRC-16 of a followed by b, so a range can be summed in parts.
std::uint16_t Crc16Continue(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length);

// T[i] = i * 0x1021; the shifted copies never overlap, so this equals the
// carry-less product.
inline constexpr std::uint16_t CRC16_NIBBLE_TABLE[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

// One byte of the computation: high nibble first, then the low one.
constexpr std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte) {
  crc = static_cast<std::uint16_t>(CRC16_NIBBLE_TABLE[((crc >> 12) ^ (byte >> 4)) & 0x0F] ^ (crc << 4));
  return static_cast<std::uint16_t>(CRC16_NIBBLE_TABLE[((crc >> 12) ^ byte) & 0x0F] ^ (crc << 4));
}

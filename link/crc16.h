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

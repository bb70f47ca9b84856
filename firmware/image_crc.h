#pragma once
#include <cstdint>

// The same CRC-16 as Crc16 (and carrying on from an earlier value as
// Crc16Continue does), eight bytes a step: the image check sums up to 5 MiB,
// where a nibble at a time is too slow. Its tables are taken from Crc16
// itself, so the two cannot disagree.
std::uint16_t ImageCrc16(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length);

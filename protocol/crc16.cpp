/*
 * Folds bytes one at a time through Crc16Step; a zero length returns the starting value unchanged.
 */
#include "protocol/crc16.h"

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length) {
  return Crc16Continue(0, data, length);
}

std::uint16_t Crc16Continue(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    crc = Crc16Step(crc, data[i]);
  }
  return crc;
}

#include <cstring>

#include "firmware/flash_image.h"
#include "firmware/hex_file.h"
#include "firmware/image_crc.h"

std::uint8_t FlashImage[FLASH_IMAGE_SIZE];

namespace {
constexpr std::uint8_t TYPE_DATA = 0;
constexpr std::uint8_t TYPE_EXTENDED_SEGMENT = 2;
constexpr std::uint8_t TYPE_EXTENDED_LINEAR = 4;
// The build reads lines of at most 254 characters.
constexpr int RECORD_LINE_MAXIMUM = 255;
}  // namespace

std::uint16_t CHexFile::BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  std::memset(FlashImage, 0xFF, sizeof FlashImage);
  start = FLASH_IMAGE_BASE;
  length = 0;
  crc = 0;
  if (!Rewind()) return crc;

  std::uint32_t highestEnd = 0;
  std::uint32_t lowestAddress = 0xFFFFFFFFu;
  std::uint32_t segmentBase = 0;
  std::uint32_t linearBase = 0;
  std::uint8_t record[256];

  for (;;) {
    const std::uint16_t decoded = ReadRecord(record, RECORD_LINE_MAXIMUM);
    if (decoded == 0) break;
    // A record too short to name its type places nothing and sets no base;
    // bytes it does not hold read as 0, never as what an earlier one left.
    if (decoded < 4) continue;
    for (std::uint16_t i = decoded; i < 6; ++i) record[i] = 0;
    const std::uint8_t type = record[3];
    if (type == TYPE_DATA) {
      // Only the data bytes the line really holds are placed, however many
      // its byte count announces.
      const std::uint32_t count = record[0] < decoded - 4 ? record[0] : decoded - 4u;
      const std::uint32_t address =
          ((static_cast<std::uint32_t>(record[1]) << 8 | record[2]) + linearBase + segmentBase) | 0x80000000u;
      if (address >= BOOT_FLASH_BASE) continue;
      if (address < FLASH_IMAGE_BASE || address + count > FLASH_IMAGE_END) continue;
      if (address + count > highestEnd) highestEnd = address + count;
      if (address < lowestAddress) lowestAddress = address;
      std::memcpy(FlashImage + (address - FLASH_IMAGE_BASE), record + 4, count);
    } else if (type == TYPE_EXTENDED_SEGMENT) {
      // The unit takes the segment value times 256, not the usual 16.
      segmentBase = static_cast<std::uint32_t>(record[4]) << 16 | static_cast<std::uint32_t>(record[5]) << 8;
      linearBase = 0;
    } else if (type == TYPE_EXTENDED_LINEAR) {
      linearBase = static_cast<std::uint32_t>(record[4]) << 24 | static_cast<std::uint32_t>(record[5]) << 16;
      segmentBase = 0;
    } else {
      segmentBase = 0;
      linearBase = 0;
    }
  }
  if (lowestAddress == 0xFFFFFFFFu) return crc;

  start = lowestAddress - lowestAddress % 4;
  // Not a round-up: the unit's range ends the same way.
  const std::uint32_t end = highestEnd + highestEnd % 4;
  length = end - start;
  const std::uint32_t inImage = (end < FLASH_IMAGE_END ? end : FLASH_IMAGE_END) - start;
  crc = ImageCrc16(0, FlashImage + (start - FLASH_IMAGE_BASE), inImage);
  // The rounding may reach past the image area; those bytes count as erased.
  static constexpr std::uint8_t ERASED[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  crc = ImageCrc16(crc, ERASED, length - inImage);
  return crc;
}

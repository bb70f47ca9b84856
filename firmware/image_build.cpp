#include <cstring>

#include "firmware/flash_image.h"
#include "firmware/hex_file.h"
#include "firmware/image_crc.h"
#include "firmware/record_address.h"

std::uint8_t FlashImage[FLASH_IMAGE_SIZE];

namespace {
constexpr std::uint8_t TYPE_DATA = 0;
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
  RecordAddressBases bases;
  std::uint8_t record[256];

  for (;;) {
    const std::uint16_t decoded = ReadRecord(record, RECORD_LINE_MAXIMUM);
    if (decoded == 0) break;
    // A record too short to name its type places nothing and sets no base;
    // bytes it does not hold read as 0, never as what an earlier one left.
    if (decoded < 4) continue;
    for (std::uint16_t i = decoded; i < 6; ++i) record[i] = 0;
    if (record[3] == TYPE_DATA) {
      // Only the data bytes the line really holds are placed, however many
      // its byte count announces.
      const std::uint32_t count = record[0] < decoded - 4 ? record[0] : decoded - 4u;
      const std::uint32_t address = bases.DataAddress(record);
      if (address >= BOOT_FLASH_BASE) continue;
      if (address < FLASH_IMAGE_BASE || address + count > FLASH_IMAGE_END) continue;
      if (address + count > highestEnd) highestEnd = address + count;
      if (address < lowestAddress) lowestAddress = address;
      std::memcpy(FlashImage + (address - FLASH_IMAGE_BASE), record + 4, count);
    } else {
      bases.Take(record);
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

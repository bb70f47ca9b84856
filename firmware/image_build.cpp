#include "firmware/hex_file.h"
#include "firmware/image_builder.h"

namespace {
// The build reads lines of at most 254 characters.
constexpr int RECORD_LINE_MAXIMUM = 255;
}  // namespace

std::uint16_t CHexFile::BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  CImageBuilder builder;
  if (Rewind()) {
    std::uint8_t record[256];
    for (;;) {
      const std::uint16_t decoded = ReadRecord(record, RECORD_LINE_MAXIMUM);
      if (decoded == 0) break;
      // A record too short to name its type places nothing and sets no base;
      // bytes it does not hold read as 0, never as what an earlier one left.
      if (decoded < 4) continue;
      for (std::uint16_t i = decoded; i < 6; ++i) record[i] = 0;
      builder.Take(record, decoded - 4u);
    }
  }
  builder.Finish(start, length, crc);
  return crc;
}

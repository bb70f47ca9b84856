/*
 * Rebuilds from Intel HEX text the bytes a unit's image area would hold, and computes the check
 * range and CRC over such an image. DecodeHexImage passes each line through ParseLine, keeps the
 * current base address between lines and places data bytes by absolute address. ComputeCheckRange
 * works on an image of that layout, whose index 0 is HEXGEN_IMAGE_BASE.
 */
#include "tools/hexgen/hex_image.h"

#include <algorithm>

#include "protocol/crc16.h"

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseLine(const std::string& line, std::vector<std::uint8_t>& bytes) {
  // The shortest record is a colon and five bytes, 11 characters; the colon makes each valid
  // length odd.
  if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
  bytes.clear();
  unsigned sum = 0;
  for (std::size_t i = 1; i < line.size(); i += 2) {
    const int high = Nibble(line[i]);
    const int low = Nibble(line[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    sum += bytes.back();
  }
  // All bytes, checksum included, must sum to a multiple of 256, and the count byte must match the
  // length. For :0100000041BE the sum is 0x100 and there are 1 + 5 = 6 bytes.
  return sum % 256 == 0 && bytes[0] + 5u == bytes.size();
}

}  // namespace

bool DecodeHexImage(const std::string& text, std::vector<std::uint8_t>& image, std::string* error) {
  image.assign(HEXGEN_IMAGE_SIZE, 0xFF);
  const std::string body = text.substr(0, text.find('\x1A'));
  std::uint32_t segmentBase = 0;
  std::uint32_t linearBase = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  // Blank lines are counted too, so number matches what an editor shows.
  for (int number = 1; at < body.size(); ++number) {
    std::size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!ParseLine(line, bytes)) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": malformed record";
      return false;
    }
    // Makes sure that bytes[4] and bytes[5] are address data before the cases below read them.
    if ((bytes[3] == 2 || bytes[3] == 4) && bytes[0] != 2) {
      if (error != nullptr)
        *error = "line " + std::to_string(number) + ": address record without 2 data bytes";
      return false;
    }
    const std::uint32_t value16 = static_cast<std::uint32_t>(bytes[1]) * 256 + bytes[2];
    switch (bytes[3]) {
      case 0: {
        for (std::uint32_t i = 0; i < bytes[0]; ++i) {
          // With a linear base of 0x1D000000 and a record address of 0x0010, the first byte gets
          // 0x9D000010 and lands at image offset 0x10.
          const std::uint32_t address = (value16 + linearBase + segmentBase + i) | 0x80000000u;
          if (address >= 0x9FC00000u) continue;
          const std::uint32_t offset = address - HEXGEN_IMAGE_BASE;
          if (address >= HEXGEN_IMAGE_BASE && offset < HEXGEN_IMAGE_SIZE) image[offset] = bytes[4 + i];
        }
        break;
      }
      case 2:
        segmentBase = (static_cast<std::uint32_t>(bytes[4]) * 256 + bytes[5]) * 256;
        // Only one kind of base is in force at a time, so setting one clears the other.
        linearBase = 0;
        break;
      case 4:
        linearBase = (static_cast<std::uint32_t>(bytes[4]) * 256 + bytes[5]) * 65536;
        segmentBase = 0;
        break;
      // An End Of File record lands here too: data after it falls below the image area until a new
      // address record sets a base.
      default:
        segmentBase = 0;
        linearBase = 0;
        break;
    }
  }
  return true;
}

HexCheckRange ComputeCheckRange(const std::vector<std::uint8_t>& image, std::uint32_t lowest,
                                std::uint32_t highestEnd) {
  HexCheckRange range;
  // Nothing written gives the default range, with length and CRC zero.
  if (highestEnd <= lowest) return range;
  range.start = lowest / 4 * 4;
  const std::uint32_t end = highestEnd + highestEnd % 4;
  range.length = end - range.start;
  std::vector<std::uint8_t> covered(range.length, 0xFF);
  // Copies only what lies inside the image; the rest of covered stays 0xFF. lowest must lie within
  // the area and image must be HEXGEN_IMAGE_SIZE bytes long, or the copy would read outside it.
  const std::uint32_t inArea = std::min(end, HEXGEN_IMAGE_BASE + HEXGEN_IMAGE_SIZE) - range.start;
  std::copy_n(image.begin() + (range.start - HEXGEN_IMAGE_BASE), inArea, covered.begin());
  range.crc = Crc16(covered.data(), range.length);
  return range;
}

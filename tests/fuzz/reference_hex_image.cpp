/*
 * Turns hex text into a flat image with its check range and CRC. Each line's digit pairs become
 * bytes, and address records set a base that is added to the addresses of later data records. Data
 * lands in an image prefilled with 0xFF, while the lowest and highest addresses touched are kept
 * to work out the range once reading ends.
 */
#include "tests/fuzz/reference_hex_image.h"

#include <algorithm>

#include "firmware/flash_image.h"
#include "protocol/crc16.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next line without its end; CR LF reads as LF and Ctrl-Z ends the text.
bool NextLine(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const std::size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace

ReferenceHexImage BuildReferenceHexImage(std::string_view text) {
  text = text.substr(0, text.find('\x1a'));
  ReferenceHexImage out;
  out.image.assign(FLASH_IMAGE_SIZE, 0xFF);
  std::uint64_t lowest = UINT64_MAX;
  std::uint64_t highest = 0;
  std::uint32_t segmentBase = 0;
  std::uint32_t linearBase = 0;
  std::string_view line;
  while (NextLine(text, line) && line.size() >= 3 && line[0] == ':') {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
    }
    const unsigned count = bytes.empty() ? 0 : bytes[0];
    // Five bytes surround the data: count, two for the address, type and checksum, so 16 data
    // bytes need 21. A shorter line ends the reading.
    if (bytes.size() < 5 + count) break;
    const std::uint8_t* data = bytes.data() + 4;
    switch (bytes[3]) {
      case 0: {
        // With the top bit set, 0x1D000010 and 0x9D000010 both become 0x9D000010.
        const std::uint32_t address = (((bytes[1] << 8) | bytes[2]) + linearBase + segmentBase) | 0x80000000u;
        // The end is summed in 64 bits so that it cannot wrap. A record partly outside the area is
        // dropped whole, and the break leaves only the switch, so reading goes on.
        if (address >= BOOT_FLASH_BASE || address < FLASH_IMAGE_BASE ||
            std::uint64_t{address} + count > FLASH_IMAGE_END) {
          break;
        }
        std::copy(data, data + count, out.image.begin() + (address - FLASH_IMAGE_BASE));
        lowest = std::min<std::uint64_t>(lowest, address);
        highest = std::max<std::uint64_t>(highest, std::uint64_t{address} + count);
        out.anyData = true;
        break;
      }
      case 2:
        if (count < 2) break;
        segmentBase = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8);
        linearBase = 0;
        break;
      case 4:
        if (count < 2) break;
        linearBase = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16);
        segmentBase = 0;
        break;
      // An end record comes here too: it clears both bases, and the lines after it are still read.
      default:
        segmentBase = 0;
        linearBase = 0;
        break;
    }
  }
  if (!out.anyData) return out;
  const std::uint64_t start = lowest - lowest % 4;
  const std::uint64_t end = highest + highest % 4;
  out.start = static_cast<std::uint32_t>(start);
  out.length = static_cast<std::uint32_t>(end - start);
  const std::uint64_t inside = std::min<std::uint64_t>(end, FLASH_IMAGE_END) - start;
  std::uint16_t crc =
      Crc16(out.image.data() + (start - FLASH_IMAGE_BASE), static_cast<std::uint32_t>(inside));
  // The range passes the image area by at most 3 bytes, so four fill bytes are enough.
  const std::uint8_t fill[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  crc = Crc16Continue(crc, fill, static_cast<std::uint32_t>(end - start - inside));
  out.crc = crc;
  return out;
}

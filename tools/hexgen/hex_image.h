#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The unit's image area: 0x9D000000 on, 5 MiB.
inline constexpr std::uint32_t HEXGEN_IMAGE_BASE = 0x9D000000u;
inline constexpr std::uint32_t HEXGEN_IMAGE_SIZE = 0x500000u;

// What a unit's image area holds after it was erased and written with the
// records of an Intel HEX text: 0xFF where nothing was written. Uses the
// unit's address arithmetic (Extended Segment Address value times 256,
// Extended Linear Address value times 65536, other record types reset both,
// bit 31 ignored, nothing at or above 0x9FC00000) and places each byte that
// lies in the area. Data after an End Of File record is placed too, as the
// unit receives it. CR LF reads as LF; a Ctrl-Z ends the text.
// False with *error set on a malformed line.
bool DecodeHexImage(const std::string& text, std::vector<std::uint8_t>& image, std::string* error);

// The check range of an image whose lowest written address and highest end
// are given, as the tool computes it, and the CRC-16 over it (bytes beyond
// the area count as 0xFF).
struct HexCheckRange {
  std::uint32_t start = HEXGEN_IMAGE_BASE;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
};
HexCheckRange ComputeCheckRange(const std::vector<std::uint8_t>& image, std::uint32_t lowest,
                                std::uint32_t highestEnd);

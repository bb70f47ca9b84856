#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

// The flat image and check range of a well-formed firmware text, worked out
// from the text alone (no use of the reader under test), for comparison.
struct ReferenceHexImage {
  std::vector<std::uint8_t> image;  // the image area, 0xFF where nothing was written
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;  // over the range, bytes past the image area taken as 0xFF
  bool anyData = false;   // some data record landed in the image area
};

// Takes records up to the first line that is not one; each record's digits
// must be whole pairs (the caller passes only texts that validated).
ReferenceHexImage BuildReferenceHexImage(std::string_view text);

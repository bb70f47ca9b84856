#pragma once
#include <cstdint>

// The address arithmetic of the image build, shared by the file validation so
// that both agree on where a data record lands. record points at a decoded
// record: count, address high, address low, type, data.
struct RecordAddressBases {
  std::uint32_t segment = 0;
  std::uint32_t linear = 0;

  // Where a data record's first byte goes: its 16-bit address plus both
  // bases, with bit 31 set.
  std::uint32_t DataAddress(const std::uint8_t* record) const {
    return ((static_cast<std::uint32_t>(record[1]) << 8 | record[2]) + linear + segment) | 0x80000000u;
  }

  // Follows a record that is not data: an extended segment address counts
  // its value times 256 (not the usual 16), an extended linear address its
  // value times 65536; each clears the other base, and every other type
  // clears both.
  void Take(const std::uint8_t* record) {
    constexpr std::uint8_t EXTENDED_SEGMENT = 2;
    constexpr std::uint8_t EXTENDED_LINEAR = 4;
    const std::uint8_t type = record[3];
    if (type == EXTENDED_SEGMENT) {
      segment = static_cast<std::uint32_t>(record[4]) << 16 | static_cast<std::uint32_t>(record[5]) << 8;
      linear = 0;
    } else if (type == EXTENDED_LINEAR) {
      linear = static_cast<std::uint32_t>(record[4]) << 24 | static_cast<std::uint32_t>(record[5]) << 16;
      segment = 0;
    } else {
      segment = 0;
      linear = 0;
    }
  }
};

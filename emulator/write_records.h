#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>

class UnitFlash;

// Address bases set by extended address records; they stay in force from one
// write packet to the next.
struct RecordBases {
  std::uint32_t segment = 0;
  std::uint32_t linear = 0;
};

// The addresses data records were programmed at since the erase: the lowest
// and one past the highest, with bit 31 set.
struct WrittenSpan {
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t highestEnd = 0;
  bool Empty() const { return highestEnd == 0; }
};

// Programs the raw records of one write packet, each led by its byte count
// (count, address high, address low, type, data, checksum), with the image
// build's arithmetic: a data record lands at its 16-bit address + linear base
// + segment base with bit 31 set, and only when all its bytes lie in the image
// area; an extended segment address is its value * 256, an extended linear
// address its value << 16; every other type clears both bases. A record that
// runs past the end of the packet ends it unprogrammed. The span grows by the
// data programmed. True when the packet held an end-of-file record.
bool ProgramRecords(const std::uint8_t* records, std::size_t length, RecordBases& bases, WrittenSpan& span,
                    UnitFlash& flash);

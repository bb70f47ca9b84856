/*
 * Walks a packet of binary records from front to back, stepping by each record's own byte count.
 * Address records only change the bases that later data records use, so order matters. Bases and
 * span belong to the caller and carry over between calls, while the flash decides whether a data
 * record is accepted.
 */
#include "emulator/write_records.h"

#include <algorithm>

#include "emulator/unit_flash.h"

namespace {

constexpr std::uint8_t RECORD_DATA = 0;
constexpr std::uint8_t RECORD_END_OF_FILE = 1;
constexpr std::uint8_t RECORD_EXTENDED_SEGMENT = 2;
constexpr std::uint8_t RECORD_EXTENDED_LINEAR = 4;
// Count, two address bytes, type and checksum around the data.
constexpr std::size_t RECORD_OVERHEAD = 5;

// The 16-bit value of an extended address record's two data bytes, first
// byte high; a byte the record lacks counts as 0.
std::uint32_t AddressValue(const std::uint8_t* data, std::uint8_t count) {
  const std::uint32_t high = count > 0 ? data[0] : 0;
  const std::uint32_t low = count > 1 ? data[1] : 0;
  return high << 8 | low;
}

}  // namespace

bool ProgramRecords(const std::uint8_t* records, std::size_t length, RecordBases& bases, WrittenSpan& span,
                    UnitFlash& flash) {
  bool endOfFile = false;
  std::size_t at = 0;
  while (at < length) {
    const std::uint8_t* record = records + at;
    const std::uint8_t count = record[0];
    // The loop keeps at below length, so this subtraction cannot wrap.
    if (length - at < RECORD_OVERHEAD + count) {
      return endOfFile;
    }
    const std::uint8_t* data = record + 4;
    switch (record[3]) {
      case RECORD_DATA: {
        const std::uint32_t offset = static_cast<std::uint32_t>(record[1]) << 8 | record[2];
        // Linear value 0x1D00 with offset 0x0010 gives 0x1D000010, then 0x9D000010 once bit 31 is
        // set.
        const std::uint32_t address = (offset + bases.linear + bases.segment) | 0x80000000u;
        // An empty record must leave the span alone, or Empty() could turn false with nothing
        // programmed.
        if (flash.Program(address, data, count) && count > 0) {
          span.lowest = std::min(span.lowest, address);
          span.highestEnd = std::max(span.highestEnd, address + count);
        }
        break;
      }
      case RECORD_END_OF_FILE:
        // The walk goes on: records behind this one are still taken, from base 0.
        endOfFile = true;
        bases = {};
        break;
      case RECORD_EXTENDED_SEGMENT:
        bases.segment = AddressValue(data, count) << 8;
        bases.linear = 0;
        break;
      case RECORD_EXTENDED_LINEAR:
        bases.linear = AddressValue(data, count) << 16;
        bases.segment = 0;
        break;
      default:
        bases = {};
        break;
    }
    at += RECORD_OVERHEAD + count;
  }
  return endOfFile;
}

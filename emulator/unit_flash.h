#pragma once
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

// The unit's flash: the image area and the boot flash, both starting erased.
// Addresses ignore bit 31 (0x1D000000 and 0x9D000000 name the same byte) and
// a range runs on through 0x7FFFFFFF to 0; bytes outside both areas read as
// 0xFF and take no writes.
class UnitFlash {
 public:
  UnitFlash();

  void EraseImageArea();
  // Back to erased: the boot flash, as a new unit has it.
  void EraseBootArea();
  // Programs bytes that lie wholly inside the image area; false, with nothing
  // written, when any of them lies outside it.
  bool Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  // Presets bytes of either area (content from before the unit was handed
  // over); false when any byte lay outside, those being skipped.
  bool Load(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  // Copies bytes; those outside the flash read as 0xFF. False when any did.
  bool Read(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const;
  // The byte at this address, or nullptr outside the flash; the caller may
  // change it.
  std::uint8_t* ByteAt(std::uint32_t address);
  // CRC-16 over length bytes from start, in constant time for bytes outside
  // the flash, so any length a request names is answered quickly.
  std::uint16_t Crc(std::uint32_t start, std::uint32_t length) const;

 private:
  struct Span {
    const std::uint8_t* bytes;  // nullptr: erased, or outside the flash
    std::uint32_t length;
    bool inside;
  };
  // The longest run from address (bit 31 clear) that stays inside one area or
  // outside all, and inside one block of the image area, at most limit bytes
  // long (limit > 0).
  Span SpanAt(std::uint32_t address, std::uint64_t limit) const;
  template <typename Visit>
  void ForEachSpan(std::uint32_t start, std::uint64_t length, Visit visit) const;

  // Makes the blocks of image-area offsets [begin, end) hold their bytes,
  // erased ones filled with 0xFF, before they are written.
  void Touch(std::uint32_t begin, std::uint32_t end);

  // The image area (5 MiB), a 64 KiB block at a time: a block not touched
  // since the last erase reads as erased and its memory is never read, so
  // the process pays only for the blocks a firmware writes, and an erase
  // only forgets which those were.
  std::unique_ptr<std::uint8_t[]> m_image;
  std::vector<std::uint8_t> m_boot;
  static constexpr std::uint32_t BLOCK_SHIFT = 16;
  std::bitset<(0x500000u >> BLOCK_SHIFT)> m_touched;
};

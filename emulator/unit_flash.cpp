/*
 * Serves writes, reads and CRCs over a sparse 31-bit address space with two backed areas. Image
 * writes pass through Touch, which fills a block with 0xFF before its first byte is stored; Read
 * and Crc walk a range with ForEachSpan, which cuts it into runs of real bytes or uniform 0xFF.
 * Both sides share m_touched, whose bits say which image blocks hold valid memory.
 */
#include "emulator/unit_flash.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "emulator/bootloader_model.h"
#include "emulator/crc16_fill.h"
#include "protocol/crc16.h"

namespace {

constexpr std::uint32_t ADDRESS_MASK = 0x7FFFFFFFu;
constexpr std::uint64_t ADDRESS_SPACE = 0x80000000u;
// With bit 31 dropped, the image area is 0x1D000000 up to 0x1D500000 and the boot flash 0x1FC00000
// up to 0x1FC03000, ends exclusive.
constexpr std::uint32_t IMAGE_START = BootloaderModel::IMAGE_BASE & ADDRESS_MASK;
constexpr std::uint32_t IMAGE_END = IMAGE_START + BootloaderModel::IMAGE_SIZE;
constexpr std::uint32_t BOOT_START = BootloaderModel::BOOT_BASE & ADDRESS_MASK;
constexpr std::uint32_t BOOT_END = BOOT_START + BootloaderModel::BOOT_SIZE;
static_assert(IMAGE_END <= BOOT_START, "the areas are listed in address order");
constexpr std::uint8_t ERASED = 0xFF;

}  // namespace

// Left uninitialised: no byte of it is read before Touch fills its block.
UnitFlash::UnitFlash()
    : m_image(new std::uint8_t[BootloaderModel::IMAGE_SIZE]), m_boot(BootloaderModel::BOOT_SIZE, ERASED) {}

// Touch fills whole blocks, so a partial last block would be filled past the end of the
// allocation.
static_assert(BootloaderModel::IMAGE_SIZE % (1u << 16) == 0, "the image area is whole blocks");

void UnitFlash::EraseImageArea() {
  m_touched.reset();
}

void UnitFlash::EraseBootArea() {
  std::fill(m_boot.begin(), m_boot.end(), ERASED);
}

void UnitFlash::Touch(std::uint32_t begin, std::uint32_t end) {
  if (begin >= end) return;
  constexpr std::uint32_t BLOCK = 1u << BLOCK_SHIFT;
  // As end is exclusive, end - 1 picks the last block: offsets 0xFFF0 to 0x10010 touch blocks 0
  // and 1, while a range ending at 0x10000 stops at block 0.
  for (std::uint32_t block = begin >> BLOCK_SHIFT; block <= (end - 1) >> BLOCK_SHIFT; ++block) {
    // Filling a touched block again would wipe the bytes already programmed into it.
    if (m_touched[block]) continue;
    std::memset(m_image.get() + std::size_t{block} * BLOCK, ERASED, BLOCK);
    m_touched.set(block);
  }
}

bool UnitFlash::Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  const std::uint32_t at = address & ADDRESS_MASK;
  // The sum is 64-bit because a large length would wrap in 32 bits and seem to end inside the
  // area.
  if (at < IMAGE_START || std::uint64_t{at} + length > IMAGE_END) {
    return false;
  }
  if (length != 0) {
    Touch(at - IMAGE_START, at - IMAGE_START + length);
    std::memcpy(m_image.get() + (at - IMAGE_START), data, length);
  }
  return true;
}

bool UnitFlash::Load(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  bool inside = true;
  for (std::uint32_t i = 0; i < length; ++i) {
    // Looking up each byte separately lets a range cross from one area to another, or past the top
    // of the address space.
    std::uint8_t* byte = ByteAt(address + i);
    if (byte != nullptr) {
      *byte = data[i];
    } else {
      inside = false;
    }
  }
  return inside;
}

bool UnitFlash::Read(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const {
  bool inside = true;
  ForEachSpan(address, length, [&](const Span& span) {
    // A null pointer covers both an untouched block and a gap, so only the inside flag decides the
    // result: erased flash still reads as true.
    if (span.bytes != nullptr) {
      std::memcpy(out, span.bytes, span.length);
    } else {
      std::memset(out, ERASED, span.length);
    }
    inside = inside && span.inside;
    out += span.length;
  });
  return inside;
}

std::uint8_t* UnitFlash::ByteAt(std::uint32_t address) {
  const std::uint32_t at = address & ADDRESS_MASK;
  if (at >= IMAGE_START && at < IMAGE_END) {
    // The caller may write through the pointer, so the block must be filled first, even if the
    // byte is only looked at.
    Touch(at - IMAGE_START, at - IMAGE_START + 1);
    return m_image.get() + (at - IMAGE_START);
  }
  if (at >= BOOT_START && at < BOOT_END) {
    return m_boot.data() + (at - BOOT_START);
  }
  return nullptr;
}

std::uint16_t UnitFlash::Crc(std::uint32_t start, std::uint32_t length) const {
  std::uint16_t crc = 0;
  ForEachSpan(start, length, [&](const Span& span) {
    crc = span.bytes != nullptr ? Crc16Continue(crc, span.bytes, span.length)
                                : Crc16ContinueFill(crc, ERASED, span.length);
  });
  return crc;
}

UnitFlash::Span UnitFlash::SpanAt(std::uint32_t address, std::uint64_t limit) const {
  const auto clip = [limit](std::uint64_t available) {
    return static_cast<std::uint32_t>(std::min(available, limit));
  };
  if (address >= IMAGE_START && address < IMAGE_END) {
    const std::uint32_t offset = address - IMAGE_START;
    const std::uint32_t block = offset >> BLOCK_SHIFT;
    // Offset 0x12345 lies in block 1, which ends at 0x20000, leaving a run of 0xDCBB bytes.
    const std::uint32_t blockEnd = (block + 1) << BLOCK_SHIFT;
    return {m_touched[block] ? m_image.get() + offset : nullptr, clip(blockEnd - offset), true};
  }
  if (address >= BOOT_START && address < BOOT_END) {
    return {m_boot.data() + (address - BOOT_START), clip(BOOT_END - address), true};
  }
  // A gap lasts until the next area begins, or after the boot flash until the address space ends.
  const std::uint64_t next = address < IMAGE_START  ? IMAGE_START
                             : address < BOOT_START ? BOOT_START
                                                    : ADDRESS_SPACE;
  return {nullptr, clip(next - address), false};
}

template <typename Visit>
void UnitFlash::ForEachSpan(std::uint32_t start, std::uint64_t length, Visit visit) const {
  std::uint32_t address = start & ADDRESS_MASK;
  // Each span holds at least one byte, so the loop ends; one that reaches 0x80000000 is followed
  // by address 0 through the mask.
  while (length != 0) {
    const Span span = SpanAt(address, length);
    visit(span);
    length -= span.length;
    address = (address + span.length) & ADDRESS_MASK;
  }
}

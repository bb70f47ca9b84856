#include "firmware/image_builder.h"

#include <sys/mman.h>

#include <cstring>

#include "firmware/flash_image.h"
#include "firmware/image_crc.h"

// Page-aligned, so that its blocks can be faulted in whole.
alignas(4096) std::uint8_t FlashImage[FLASH_IMAGE_SIZE];

namespace {

constexpr std::uint8_t TYPE_DATA = 0;
// Erasing all 5 MiB for every build costs more than reading a small
// firmware; a block is erased when the build first writes into it or when
// the check range covers it.
constexpr std::uint32_t BLOCK_SIZE = 64 * 1024;
constexpr std::uint32_t BLOCK_COUNT = FLASH_IMAGE_SIZE / BLOCK_SIZE;
// Blocks erased by the current build; the others hold what was there.
bool s_blockErased[BLOCK_COUNT];
// Blocks whose pages the process has; a block's first erase asks for all its
// pages in one call rather than in one fault each.
bool s_blockPresent[BLOCK_COUNT];

void EraseBlocks(std::uint32_t firstOffset, std::uint32_t endOffset) {
  for (std::uint32_t block = firstOffset / BLOCK_SIZE; block * BLOCK_SIZE < endOffset; ++block) {
    if (s_blockErased[block]) continue;
    if (!s_blockPresent[block]) {
      // Only a hint: where the kernel cannot, the memset faults them in.
      ::madvise(FlashImage + block * BLOCK_SIZE, BLOCK_SIZE, MADV_POPULATE_WRITE);
      s_blockPresent[block] = true;
    }
    std::memset(FlashImage + block * BLOCK_SIZE, 0xFF, BLOCK_SIZE);
    s_blockErased[block] = true;
  }
}

}  // namespace

void ResetFlashImage() {
  std::memset(FlashImage, 0, sizeof FlashImage);
  std::memset(s_blockErased, 0, sizeof s_blockErased);
  std::memset(s_blockPresent, 0, sizeof s_blockPresent);
}

std::uint8_t FlashImageAt(std::uint32_t offset) {
  return s_blockErased[offset / BLOCK_SIZE] ? FlashImage[offset] : 0xFF;
}

// A private page given back reads as zero until it is written again, so its
// block must be filled again before it is read as erased.
void ReleaseFlashImage() {
  for (std::uint32_t block = 0; block < BLOCK_COUNT; ++block) {
    if (!s_blockPresent[block]) continue;
    ::madvise(FlashImage + block * BLOCK_SIZE, BLOCK_SIZE, MADV_DONTNEED);
    s_blockPresent[block] = false;
    s_blockErased[block] = false;
  }
}

CImageBuilder::CImageBuilder() {
  std::memset(s_blockErased, 0, sizeof s_blockErased);
}

void CImageBuilder::Take(const std::uint8_t* record, std::uint32_t dataBytes) {
  if (record[3] != TYPE_DATA) {
    m_bases.Take(record);
    return;
  }
  // Only the data bytes the line really holds are placed, however many its
  // byte count announces.
  const std::uint32_t count = record[0] < dataBytes ? record[0] : dataBytes;
  Place(m_bases.DataAddress(record), record + 4, count);
}

void CImageBuilder::Place(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
  if (address >= BOOT_FLASH_BASE) return;
  if (address < FLASH_IMAGE_BASE || address + count > FLASH_IMAGE_END) return;
  if (address + count > m_highestEnd) m_highestEnd = address + count;
  if (address < m_lowestAddress) m_lowestAddress = address;
  if (count == 0) return;
  m_placedData = true;
  const std::uint32_t offset = address - FLASH_IMAGE_BASE;
  // Most records fall into a block already erased.
  if (!s_blockErased[offset / BLOCK_SIZE] || !s_blockErased[(offset + count - 1) / BLOCK_SIZE]) {
    EraseBlocks(offset, offset + count);
  }
  std::memcpy(FlashImage + offset, data, count);
}

void CImageBuilder::Finish(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  start = FLASH_IMAGE_BASE;
  length = 0;
  crc = 0;
  if (m_lowestAddress == 0xFFFFFFFFu) return;

  start = m_lowestAddress - m_lowestAddress % 4;
  // Not a round-up: the unit's range ends the same way.
  const std::uint32_t end = m_highestEnd + m_highestEnd % 4;
  length = end - start;
  const std::uint32_t inImage = (end < FLASH_IMAGE_END ? end : FLASH_IMAGE_END) - start;
  EraseBlocks(start - FLASH_IMAGE_BASE, start - FLASH_IMAGE_BASE + inImage);
  crc = ImageCrc16(0, FlashImage + (start - FLASH_IMAGE_BASE), inImage);
  // The rounding may reach past the image area; those bytes count as erased.
  static constexpr std::uint8_t ERASED[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  crc = ImageCrc16(crc, ERASED, length - inImage);
}

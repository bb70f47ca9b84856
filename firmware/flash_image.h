#pragma once
#include <cstdint>

// The unit's image area, as the image build and the verification see it.
inline constexpr std::uint32_t FLASH_IMAGE_BASE = 0x9D000000u;
inline constexpr std::uint32_t FLASH_IMAGE_SIZE = 0x500000u;
inline constexpr std::uint32_t FLASH_IMAGE_END = FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE;
// Data records at or above this address (the boot flash) are not imaged.
inline constexpr std::uint32_t BOOT_FLASH_BASE = 0x9FC00000u;

// Process-wide flat picture of the image area; byte i is address
// FLASH_IMAGE_BASE + i. Owned by the image build, which erases it to 0xFF a
// block at a time, only where the build needs it: inside the check range it
// is exact, outside it a block no record touched may hold anything. Read it
// there through FlashImageAt.
extern std::uint8_t FlashImage[FLASH_IMAGE_SIZE];

// The byte at image offset offset as the last build left it, 0xFF where no
// record wrote.
std::uint8_t FlashImageAt(std::uint32_t offset);

// FlashImage and its erased blocks as a fresh process has them (all zero,
// none erased); see ResetFirmwareBuffers.
void ResetFlashImage();

// Gives the pages of the last build back to the system once its CRC is all
// that is needed of it: FlashImageAt reads 0xFF everywhere after, as before
// any build. The next build has them again where it writes.
void ReleaseFlashImage();

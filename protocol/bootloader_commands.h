#pragma once
#include <cstdint>

// Command codes of the bootloader protocol; an answer carries the code of the
// request it answers.
inline constexpr std::uint8_t BOOTCMD_VERSION = 1;
inline constexpr std::uint8_t BOOTCMD_ERASE = 2;
inline constexpr std::uint8_t BOOTCMD_WRITE = 3;
inline constexpr std::uint8_t BOOTCMD_CRC = 4;

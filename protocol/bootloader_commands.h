#pragma once
#include <cstdint>

// Command codes of the bootloader protocol; an answer carries the code of the
// request it answers.
inline constexpr std::uint8_t BOOTCMD_VERSION = 1;
inline constexpr std::uint8_t BOOTCMD_ERASE = 2;
inline constexpr std::uint8_t BOOTCMD_WRITE = 3;
inline constexpr std::uint8_t BOOTCMD_CRC = 4;

// Payload bytes an answer must carry to be an answer: the version's major and
// minor, the unit's CRC low and high; erase and write answers carry none that
// is read.
constexpr std::uint16_t AnswerPayloadNeeded(std::uint8_t command) {
  return command == BOOTCMD_VERSION || command == BOOTCMD_CRC ? 2 : 0;
}

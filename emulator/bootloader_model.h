#pragma once
#include <cstddef>
#include <cstdint>

#include "emulator/bootloader_faults.h"

// The unit's bootloader as the tool relies on it: takes the bytes of output
// report payloads, answers with frames, and keeps a flash that tests compare
// with the firmware file. Not thread-safe; VirtualUnit serialises access.
class BootloaderModel {
 public:
  // Flash areas: the image area and a boot-flash area that takes no writes.
  static constexpr std::uint32_t IMAGE_BASE = 0x9D000000u;
  static constexpr std::uint32_t IMAGE_SIZE = 0x500000u;
  static constexpr std::uint32_t BOOT_BASE = 0x9FC00000u;
  static constexpr std::uint32_t BOOT_SIZE = 0x3000u;

  explicit BootloaderModel(BootloaderFaults faults = {});

  // Feeds report payload bytes (0xFF fill after a frame is ignored).
  void Receive(const std::uint8_t* data, std::size_t length);
  // The next 64-byte input report payload of a pending answer, if any.
  bool PopAnswerReport(std::uint8_t* data64);

  // Copies flash bytes (bit 31 of address ignored); bytes outside the flash
  // read as 0xFF. Returns false when any byte lay outside.
  bool ReadFlash(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const;

  int RequestsReceived() const;
  int EraseCount() const;
  int WritePacketsProgrammed() const;
};

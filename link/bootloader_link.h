#pragma once
#include <cstdint>
#include <string>

#include "firmware/hex_file.h"
#include "hid/hid_device.h"
#include "link/bootloader_commands.h"
#include "ui/window_handle.h"

// Posted by the worker. WM_BOOT_RESPONSE: wParam is the answer's command byte,
// the message carries a copy of the answer's payload (the bytes after the
// command byte). WM_BOOT_NO_RESPONSE: wParam is the command whose tries all
// went unanswered; no payload.
inline constexpr std::uint32_t WM_BOOT_RESPONSE = WM_USER + 1;
inline constexpr std::uint32_t WM_BOOT_NO_RESPONSE = WM_USER + 2;

// The window's one connection to the unit's bootloader: owns the firmware
// file and the transport, builds command frames and runs the worker thread
// that sends them on their retry schedule and carries the write phase.
class CBootloaderLink {
 public:
  explicit CBootloaderLink(IHidPlatform& platform);
  ~CBootloaderLink();
  CBootloaderLink(const CBootloaderLink&) = delete;
  CBootloaderLink& operator=(const CBootloaderLink&) = delete;

  // Loads and validates the firmware file at path. False when it cannot be
  // opened or fails validation; GetLoadFailure() then says why.
  bool LoadHexFile(const char* path);
  const std::string& GetLoadFailure() const;

  int OpenDevice(int vendorId, int productId, WindowHandle window);
  int IsAttached() const;
  void CloseDevice();
  HidOpenOutcome GetOpenOutcome() const;
  const std::string& GetOpenError() const;

  void StartWorker(WindowHandle window);
  void StopWorker();

  bool BuildCommand(std::uint8_t command, std::uint16_t tries, std::uint16_t interval);
  void GetProgress(std::int32_t& position, std::int32_t& range) const;
  std::uint16_t GetImageCrc();
};

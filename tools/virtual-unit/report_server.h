#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "emulator/bootloader_model.h"

// The virtual unit behind a kernel front (uhid, or a USB gadget): takes
// output reports as the front receives them and hands out the bootloader's
// answers as 64-byte input reports once they are due.
class ReportServer {
 public:
  explicit ReportServer(BootloaderFaults faults = {});

  // One output report: its 64 data bytes, or 65 with the report number 0
  // first (uhid passes a hidraw write on whole). A report with another
  // report number is not the unit's and is dropped; shorter ones are taken
  // as they are.
  void TakeOutputReport(const std::uint8_t* data, std::size_t length);
  // The next input report that is due by now, if any.
  bool NextInputReport(std::uint8_t* data64);
  // When the next input report falls due, if one is waiting.
  std::optional<BootloaderModel::Clock::time_point> NextInputDue() const;

  // Writes the image area (0x9D000000 to 0x9D4FFFFF) raw to path.
  bool SaveImageArea(const std::string& path, std::string* error) const;

  // Told each request's command byte as it arrives (the request log).
  void WatchRequests(std::function<void(std::uint8_t command)> watcher) {
    m_model.WatchRequests(std::move(watcher));
  }

  const BootloaderModel& Model() const { return m_model; }

 private:
  BootloaderModel m_model;
};

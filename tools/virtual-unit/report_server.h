#pragma once
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // How long a front may wait on the kernel: until the next input report
  // falls due, at most maxWait.
  std::chrono::nanoseconds WaitBeforeNextInput(std::chrono::nanoseconds maxWait) const;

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

// poll(2) on one descriptor to the nanosecond, so that an answer due within a
// millisecond leaves at its time: the ready count, or -1 with errno.
int PollFor(pollfd& watch, std::chrono::nanoseconds wait);

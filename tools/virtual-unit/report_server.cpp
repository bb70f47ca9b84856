/*
 * Passes the output reports of a front to the bootloader model and hands back the model's answers
 * once they are due. A front sizes its sleep with WaitBeforeNextInput, sleeps in PollFor, then
 * collects with NextInputReport.
 */
#include "tools/virtual-unit/report_server.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "files/regular_file.h"
#include "tools/virtual-unit/report_descriptor.h"

ReportServer::ReportServer(BootloaderFaults faults) : m_model(std::move(faults)) {}

void ReportServer::TakeOutputReport(const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t NUMBERED = UNIT_REPORT_SIZE + 1;
  if (length == NUMBERED) {
    if (data[0] != 0) {
      return;
    }
    ++data;
    --length;
  }
  // Anything longer, such as 66 bytes, is dropped without telling the front.
  if (length <= static_cast<std::size_t>(UNIT_REPORT_SIZE)) {
    m_model.Receive(data, length);
  }
}

bool ReportServer::NextInputReport(std::uint8_t* data64) {
  return m_model.PopAnswerReport(data64);
}

std::chrono::nanoseconds ReportServer::WaitBeforeNextInput(std::chrono::nanoseconds maxWait) const {
  const auto due = m_model.NextAnswerDue();
  if (!due) {
    return maxWait;
  }
  // An answer due 3 ms ago gives -3 ms, raised to 0 so that the poll returns at once. maxWait must
  // not be negative, or the bounds cross.
  return std::clamp<std::chrono::nanoseconds>(*due - BootloaderModel::Clock::now(),
                                              std::chrono::nanoseconds(0), maxWait);
}

int PollFor(pollfd& watch, std::chrono::nanoseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  // 1.5 s becomes 1 s and 500,000,000 ns: ppoll refuses a nanosecond part of a full second or
  // more.
  const timespec limit{static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
  return ::ppoll(&watch, 1, &limit, nullptr);
}

bool ReportServer::SaveImageArea(const std::string& path, std::string* error) const {
  std::vector<std::uint8_t> image(BootloaderModel::IMAGE_SIZE);
  m_model.ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, image.data());
  std::string why;
  if (!WriteWholeRegularFile(path.c_str(), image.data(), image.size(), &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

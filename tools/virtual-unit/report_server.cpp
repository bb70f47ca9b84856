#include "tools/virtual-unit/report_server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/virtual-unit/report_descriptor.h"

ReportServer::ReportServer(BootloaderFaults faults) : m_model(faults) {}

void ReportServer::TakeOutputReport(const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t NUMBERED = UNIT_REPORT_SIZE + 1;
  if (length == NUMBERED) {
    if (data[0] != 0) {
      return;
    }
    ++data;
    --length;
  }
  if (length <= static_cast<std::size_t>(UNIT_REPORT_SIZE)) {
    m_model.Receive(data, length);
  }
}

bool ReportServer::NextInputReport(std::uint8_t* data64) {
  return m_model.PopAnswerReport(data64);
}

std::optional<BootloaderModel::Clock::time_point> ReportServer::NextInputDue() const {
  return m_model.NextAnswerDue();
}

bool ReportServer::SaveImageArea(const std::string& path, std::string* error) const {
  std::vector<std::uint8_t> image(BootloaderModel::IMAGE_SIZE);
  m_model.ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, image.data());
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (std::fwrite(image.data(), 1, image.size(), file.get()) != image.size() ||
      std::fflush(file.get()) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

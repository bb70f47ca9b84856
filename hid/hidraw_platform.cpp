#include "hid/hidraw_platform.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "hid/hidraw_listing.h"
#include "hid/hidraw_port.h"
#include "hid/usb_port_path.h"

namespace {

constexpr int REPORT_DATA_LENGTH = 64;

// Room for one byte more than a report's data, so that a longer report is
// seen for what it is and not taken for one of the unit's.
using ReadBuffer = std::array<std::uint8_t, REPORT_DATA_LENGTH + 1>;

// What a read gave: 64 with the data copied out, else 0 (an error, a short or
// long report, or nothing).
int UnitReport(int got, const ReadBuffer& buffer, std::uint8_t* data64) {
  if (got != REPORT_DATA_LENGTH) return 0;
  std::memcpy(data64, buffer.data(), REPORT_DATA_LENGTH);
  return REPORT_DATA_LENGTH;
}

}  // namespace

HidrawPlatform::HidrawPlatform(std::chrono::milliseconds writeTimeout)
    : m_writeTimeout(writeTimeout), m_lockDirectory(UnitLockDirectory()) {}

// The ports close as their last user lets go, each within the write time-out.
HidrawPlatform::~HidrawPlatform() = default;

// hidraw is the kernel's; a kernel without it lists nothing and opens nothing.
bool HidrawPlatform::IsAvailable() {
  return true;
}

std::vector<HidInterfaceInfo> HidrawPlatform::Enumerate() {
  return ListHidrawInterfaces();
}

bool HidrawPlatform::LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) {
  return UnitLock::Take(m_lockDirectory, unit.path, unit.usbPort, lock, refusal);
}

// A path is taken for a hidraw node only when it answers hidraw's
// descriptor-size request.
HidHandle HidrawPlatform::Open(const std::string& path, std::string* whyFailed) {
  std::string why;
  std::shared_ptr<HidrawPort> port = OpenPort(path, why);
  if (!port) {
    if (whyFailed != nullptr) *whyFailed = why;
    return HID_NO_HANDLE;
  }
  const std::lock_guard lock(m_mutex);
  const HidHandle handle = ++m_lastHandle;
  m_ports.emplace(handle, std::move(port));
  return handle;
}

std::shared_ptr<HidrawPort> HidrawPlatform::OpenPort(const std::string& path, std::string& why) const {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::system_category().message(errno);
    return nullptr;
  }
  int descriptorSize = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0) {
    ::close(fd);
    why = "not a HID device";
    return nullptr;
  }
  const HidrawPort::Writes writes =
      IsUhidNode("/sys", path) ? HidrawPort::Writes::Direct : HidrawPort::Writes::Bounded;
  std::shared_ptr<HidrawPort> port = HidrawPort::Create(fd, writes, m_writeTimeout);
  if (!port) why = std::system_category().message(errno);
  return port;
}

bool HidrawPlatform::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  const std::shared_ptr<HidrawPort> port = Find(handle);
  return port && port->Write(report65);
}

bool HidrawPlatform::WriteReports(HidHandle handle, const std::uint8_t* reports65, std::size_t count,
                                  const BeforeReport& beforeReport) {
  const std::shared_ptr<HidrawPort> port = Find(handle);
  if (!port) return IHidPlatform::WriteReports(handle, reports65, count, beforeReport);
  return port->WriteFrame(reports65, count, beforeReport);
}

int HidrawPlatform::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const std::shared_ptr<HidrawPort> port = Find(handle);
  if (!port) return 0;
  ReadBuffer buffer;
  return UnitReport(port->Read(buffer.data(), buffer.size(), timeoutMs), buffer, data64);
}

// hidraw hands out what the kernel already queued at once, so a drain of 0 ms
// takes exactly what arrived before it.
int HidrawPlatform::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const std::shared_ptr<HidrawPort> port = Find(handle);
  if (!port) return 0;
  ReadBuffer buffer;
  return UnitReport(port->Drain(buffer.data(), buffer.size(), timeoutMs), buffer, data64);
}

void HidrawPlatform::WakeReader(HidHandle handle) {
  if (const std::shared_ptr<HidrawPort> port = Find(handle)) port->Wake();
}

void HidrawPlatform::Close(HidHandle handle) {
  std::shared_ptr<HidrawPort> port;
  {
    const std::lock_guard lock(m_mutex);
    const auto found = m_ports.find(handle);
    if (found == m_ports.end()) return;
    port = std::move(found->second);
    m_ports.erase(found);
  }
  // Closed here unless a transfer on another thread still holds it; then by
  // that one, as it ends.
}

std::shared_ptr<HidrawPort> HidrawPlatform::Find(HidHandle handle) {
  const std::lock_guard lock(m_mutex);
  const auto found = m_ports.find(handle);
  return found == m_ports.end() ? nullptr : found->second;
}

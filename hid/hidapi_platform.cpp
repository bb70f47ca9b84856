#include "hid/hidapi_platform.h"

#include <fcntl.h>
#include <hidapi.h>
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

#include "hid/hidraw_port.h"
#include "hid/usb_port_path.h"

namespace {

constexpr int REPORT_DATA_LENGTH = 64;

// hidapi hands out wide strings (UTF-32 here); listings are UTF-8.
std::string Utf8(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    const auto c = static_cast<char32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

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

HidapiPlatform::HidapiPlatform(std::chrono::milliseconds writeTimeout)
    : m_available(hid_init() == 0), m_writeTimeout(writeTimeout), m_lockDirectory(UnitLockDirectory()) {}

// The ports close as their last user lets go, each within the write time-out.
HidapiPlatform::~HidapiPlatform() = default;

bool HidapiPlatform::IsAvailable() {
  return m_available;
}

std::vector<HidInterfaceInfo> HidapiPlatform::Enumerate() {
  std::vector<HidInterfaceInfo> interfaces;
  if (!m_available) return interfaces;
  hid_device_info* const list = hid_enumerate(0, 0);
  for (const hid_device_info* info = list; info != nullptr; info = info->next) {
    if (info->path == nullptr) continue;
    HidInterfaceInfo found(info->path, info->vendor_id, info->product_id);
    found.serialNumber = Utf8(info->serial_number);
    found.manufacturer = Utf8(info->manufacturer_string);
    found.product = Utf8(info->product_string);
    found.releaseNumber = info->release_number;
    found.usbPort = UsbPortPath("/sys", found.path);
    interfaces.push_back(std::move(found));
  }
  hid_free_enumeration(list);
  return interfaces;
}

bool HidapiPlatform::LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) {
  return UnitLock::Take(m_lockDirectory, unit.path, unit.usbPort, lock, refusal);
}

// Opened as hidapi opens a hidraw node, and taken for one only when it
// answers hidraw's descriptor-size request.
HidHandle HidapiPlatform::Open(const std::string& path, std::string* whyFailed) {
  std::string why = "HID support is missing";
  std::shared_ptr<HidrawPort> port;
  if (m_available) port = OpenPort(path, why);
  if (!port) {
    if (whyFailed != nullptr) *whyFailed = why;
    return HID_NO_HANDLE;
  }
  const std::lock_guard lock(m_mutex);
  const HidHandle handle = ++m_lastHandle;
  m_ports.emplace(handle, std::move(port));
  return handle;
}

std::shared_ptr<HidrawPort> HidapiPlatform::OpenPort(const std::string& path, std::string& why) const {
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

bool HidapiPlatform::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  const std::shared_ptr<HidrawPort> port = Find(handle);
  return port && port->Write(report65);
}

int HidapiPlatform::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const std::shared_ptr<HidrawPort> port = Find(handle);
  if (!port) return 0;
  ReadBuffer buffer;
  return UnitReport(port->Read(buffer.data(), buffer.size(), timeoutMs), buffer, data64);
}

// hidraw hands out what the kernel already queued at once, so a drain of 0 ms
// takes exactly what arrived before it.
int HidapiPlatform::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  const std::shared_ptr<HidrawPort> port = Find(handle);
  if (!port) return 0;
  ReadBuffer buffer;
  return UnitReport(port->Drain(buffer.data(), buffer.size(), timeoutMs), buffer, data64);
}

void HidapiPlatform::WakeReader(HidHandle handle) {
  if (const std::shared_ptr<HidrawPort> port = Find(handle)) port->Wake();
}

void HidapiPlatform::Close(HidHandle handle) {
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

std::shared_ptr<HidrawPort> HidapiPlatform::Find(HidHandle handle) {
  const std::lock_guard lock(m_mutex);
  const auto found = m_ports.find(handle);
  return found == m_ports.end() ? nullptr : found->second;
}

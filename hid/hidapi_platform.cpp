#include "hid/hidapi_platform.h"

#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "hid/bounded_report_writer.h"
#include "hid/sliced_read.h"
#include "hid/usb_port_path.h"

namespace {

constexpr int REPORT_DATA_LENGTH = 64;

// hidapi keeps no errno for a failed open, so ask the system the same
// question and keep its answer ("Permission denied" without the udev rule).
std::string WhyOpenFailed(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::system_category().message(errno);
  ::close(fd);
  return "not a HID device";
}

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

HidapiPlatform::~HidapiPlatform() {
  for (auto& [handle, port] : m_ports) port.writer->Close();
}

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

HidHandle HidapiPlatform::Open(const std::string& path, std::string* whyFailed) {
  hid_device* const device = m_available ? hid_open_path(path.c_str()) : nullptr;
  if (device == nullptr) {
    if (whyFailed != nullptr) *whyFailed = m_available ? WhyOpenFailed(path) : "HID support is missing";
    return HID_NO_HANDLE;
  }
  Port port;
  port.device = device;
  port.wake = std::make_shared<std::atomic<bool>>(false);
  port.writer = BoundedReportWriter::Create(
      [device](const std::uint8_t* report65) {
        return hid_write(device, report65, BoundedReportWriter::REPORT_LENGTH) ==
               static_cast<int>(BoundedReportWriter::REPORT_LENGTH);
      },
      [device] { hid_close(device); }, m_writeTimeout);
  const std::lock_guard lock(m_mutex);
  const HidHandle handle = ++m_lastHandle;
  m_ports.emplace(handle, std::move(port));
  return handle;
}

bool HidapiPlatform::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  Port port;
  return Find(handle, port) && port.writer->Write(report65);
}

int HidapiPlatform::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  Port port;
  if (!Find(handle, port)) return 0;
  ReadBuffer buffer;
  // The slices are never negative, which hidapi would take as "wait for ever".
  const int got = ReadInSlices(*port.wake, timeoutMs, [&](int sliceMs) {
    return hid_read_timeout(port.device, buffer.data(), buffer.size(), sliceMs);
  });
  return UnitReport(got, buffer, data64);
}

// hidraw hands out what the kernel already queued at once, so a read of 0 ms
// takes exactly what arrived before it.
int HidapiPlatform::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  Port port;
  if (!Find(handle, port)) return 0;
  ReadBuffer buffer;
  const int got = hid_read_timeout(port.device, buffer.data(), buffer.size(), std::max(timeoutMs, 0));
  return UnitReport(got, buffer, data64);
}

void HidapiPlatform::WakeReader(HidHandle handle) {
  Port port;
  if (Find(handle, port)) port.wake->store(true);
}

void HidapiPlatform::Close(HidHandle handle) {
  Port port;
  {
    const std::lock_guard lock(m_mutex);
    const auto found = m_ports.find(handle);
    if (found == m_ports.end()) return;
    port = std::move(found->second);
    m_ports.erase(found);
  }
  port.writer->Close();
}

bool HidapiPlatform::Find(HidHandle handle, Port& port) {
  const std::lock_guard lock(m_mutex);
  const auto found = m_ports.find(handle);
  if (found == m_ports.end()) return false;
  port = found->second;
  return true;
}

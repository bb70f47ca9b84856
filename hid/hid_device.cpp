#include "hid/hid_device.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

CHidDevice::CHidDevice(IHidPlatform& platform)
    : m_platform(platform), m_bHidLoaded(platform.IsAvailable() ? 1 : 0) {}

CHidDevice::~CHidDevice() {
  CloseDevice();
}

int CHidDevice::OpenDevice(int vendorId, int productId) {
  // Callers close first; closing here as well keeps a second open from
  // leaking the handles of the first.
  CloseDevice();
  m_strOpenError.clear();
  m_strRefusedPath.clear();
  m_bRefusedBusy = false;
  m_nUnitsFound = 0;
  m_strOpenedPath.clear();
  if (m_bHidLoaded == 0) {
    m_openOutcome = HidOpenOutcome::NoHidSupport;
    return 0;
  }

  bool unitPresent = false;
  for (const HidInterfaceInfo& hidInterface : m_platform.Enumerate()) {
    // Identified by the listing alone, so no other device (a keyboard, a
    // security key) is ever opened.
    if (!hidInterface.HasIds(static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId)))
      continue;
    unitPresent = true;
    // Every unit is counted; the first that opens is the one used, so one
    // that another process holds is passed over.
    ++m_nUnitsFound;
    if (m_bAttached == 0 && OpenInterface(hidInterface)) {
      m_bAttached = 1;
      m_strOpenedPath = hidInterface.path;
    }
  }

  if (m_bAttached != 0) {
    m_openOutcome = HidOpenOutcome::Opened;
    m_strOpenError.clear();
    m_strRefusedPath.clear();
  } else {
    m_openOutcome = !unitPresent     ? HidOpenOutcome::NoUnitPresent
                    : m_bRefusedBusy ? HidOpenOutcome::UnitBusy
                                     : HidOpenOutcome::UnitNotOpenable;
  }
  return m_bAttached;
}

bool CHidDevice::OpenInterface(const HidInterfaceInfo& unit) {
  const std::string& path = unit.path;
  UnitLock lock;
  UnitLockRefusal refusal;
  if (!m_platform.LockUnit(unit, lock, refusal)) {
    Refuse(path, refusal.busy ? refusal.Describe() : path + ": " + refusal.Describe(), refusal.busy);
    return false;
  }
  std::string writeFailure;
  std::string readFailure;
  const HidHandle write = m_platform.Open(path, &writeFailure);
  const HidHandle read = m_platform.Open(path, &readFailure);
  if (read == HID_NO_HANDLE) {
    if (write != HID_NO_HANDLE) m_platform.Close(write);
    const std::string& reason = write == HID_NO_HANDLE ? writeFailure : readFailure;
    Refuse(path, path + ": " + (reason.empty() ? "cannot be opened" : reason), false);
    return false;
  }
  // A unit served by its read handle alone counts as attached; its writes
  // then fail, and the link's tries report the silence.
  m_hWrite = write;
  m_hRead = read;
  m_unitLock = std::move(lock);
  return true;
}

void CHidDevice::Refuse(const std::string& path, const std::string& why, bool busy) {
  if (!m_strOpenError.empty()) return;
  m_strOpenError = why;
  m_strRefusedPath = path;
  m_bRefusedBusy = busy;
}

int CHidDevice::GetUnitsFound() const {
  return m_nUnitsFound;
}

const std::string& CHidDevice::GetOpenedPath() const {
  return m_strOpenedPath;
}

bool CHidDevice::IsOpenedUnitListed() {
  if (m_strOpenedPath.empty()) return false;
  const std::vector<HidInterfaceInfo> listed = m_platform.Enumerate();
  return std::any_of(listed.begin(), listed.end(), [this](const HidInterfaceInfo& hidInterface) {
    return hidInterface.path == m_strOpenedPath;
  });
}

int CHidDevice::IsAttached() const {
  return m_bAttached;
}

int CHidDevice::WriteFrame(const std::uint8_t* frame, int length, const BeforeReport& beforeReport) {
  if (m_bAttached == 0 || m_hWrite == HID_NO_HANDLE || frame == nullptr || length <= 0) return 0;

  // The whole frame goes to the platform at once, so that a platform whose
  // writes run on a thread of their own hands it over once. Every report is
  // written even after one fails; only the last one's outcome is returned.
  // Repeating a frame is the link's business, not ours.
  const auto count = static_cast<std::size_t>((length + HID_REPORT_DATA_SIZE - 1) / HID_REPORT_DATA_SIZE);
  m_reports.assign(count * HID_REPORT_LENGTH, 0xFF);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* report = m_reports.data() + i * HID_REPORT_LENGTH;
    report[0] = 0;
    const int offset = static_cast<int>(i) * HID_REPORT_DATA_SIZE;
    const int pieceLength = std::min(HID_REPORT_DATA_SIZE, length - offset);
    std::memcpy(report + 1, frame + offset, static_cast<std::size_t>(pieceLength));
  }
  return m_platform.WriteReports(m_hWrite, m_reports.data(), count, beforeReport) ? 1 : 0;
}

int CHidDevice::ReadReport(std::uint8_t* destination, int capacity) {
  const HidHandle read = m_hRead;
  if (m_bAttached == 0 || read == HID_NO_HANDLE) return 0;
  // A destination too small for a report would be overrun; refuse it before
  // any report is taken from the unit and lost.
  if (destination == nullptr || capacity < HID_REPORT_DATA_SIZE) return 0;

  // Read into a buffer of our own so that nothing of a failed read can reach
  // the destination.
  std::array<std::uint8_t, HID_REPORT_DATA_SIZE> data;
  if (m_platform.ReadReport(read, data.data(), HID_READ_TIMEOUT_MS) != HID_REPORT_DATA_SIZE) return 0;
  std::memcpy(destination, data.data(), data.size());
  return HID_REPORT_DATA_SIZE;
}

int CHidDevice::DrainReport(std::uint8_t* destination, int timeoutMs) {
  const HidHandle read = m_hRead;
  if (m_bAttached == 0 || read == HID_NO_HANDLE || destination == nullptr) return 0;
  std::array<std::uint8_t, HID_REPORT_DATA_SIZE> data;
  if (m_platform.DrainReport(read, data.data(), timeoutMs) != HID_REPORT_DATA_SIZE) return 0;
  std::memcpy(destination, data.data(), data.size());
  return HID_REPORT_DATA_SIZE;
}

void CHidDevice::WakeReader() {
  const HidHandle read = m_hRead;
  if (read != HID_NO_HANDLE) m_platform.WakeReader(read);
}

void CHidDevice::CloseDevice() {
  if (m_hWrite != HID_NO_HANDLE) {
    m_platform.Close(m_hWrite);
    m_hWrite = HID_NO_HANDLE;
  }
  const HidHandle read = m_hRead.exchange(HID_NO_HANDLE);
  if (read != HID_NO_HANDLE) m_platform.Close(read);
  // The lock goes only once no handle is left, so the next holder finds the
  // unit closed.
  m_unitLock.Release();
  // No window subscription to release: none is made.
  m_bAttached = 0;
}

HidOpenOutcome CHidDevice::GetOpenOutcome() const {
  return m_openOutcome;
}

const std::string& CHidDevice::GetOpenError() const {
  return m_strOpenError;
}

const std::string& CHidDevice::GetRefusedPath() const {
  return m_strRefusedPath;
}

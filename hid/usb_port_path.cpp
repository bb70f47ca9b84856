#include "hid/usb_port_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The node's HID device in sysfs, resolved; empty when sysfs does not know it.
fs::path HidDeviceOf(const std::string& sysRoot, const std::string& hidrawNode) {
  const std::string name = fs::path(hidrawNode).filename().string();
  if (!name.starts_with("hidraw")) return {};
  std::error_code error;
  fs::path device = fs::canonical(fs::path(sysRoot) / "class/hidraw" / name / "device", error);
  return error ? fs::path() : device;
}

}  // namespace

std::string UsbPortPath(const std::string& sysRoot, const std::string& hidrawNode) {
  fs::path at = HidDeviceOf(sysRoot, hidrawNode);
  if (at.empty()) return {};
  std::error_code error;
  const fs::path root = fs::canonical(sysRoot, error);
  if (error) return {};
  // A USB device directory is named by its port path; its interfaces
  // ("1-2.3:1.0") and the HID devices below them carry no busnum.
  for (; at != at.root_path() && at != root; at = at.parent_path()) {
    if (fs::is_regular_file(at / "busnum", error) && fs::is_regular_file(at / "devpath", error)) {
      return at.filename().string();
    }
  }
  return {};
}

bool IsUhidNode(const std::string& sysRoot, const std::string& hidrawNode) {
  const fs::path device = HidDeviceOf(sysRoot, hidrawNode);
  std::error_code error;
  const fs::path uhid = fs::canonical(fs::path(sysRoot) / "devices/virtual/misc/uhid", error);
  if (device.empty() || error) return false;
  const auto [uhidEnd, deviceAt] = std::mismatch(uhid.begin(), uhid.end(), device.begin(), device.end());
  return uhidEnd == uhid.end() && deviceAt != device.end();
}

#include "hid/usb_port_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string UsbPortPath(const std::string& sysRoot, const std::string& hidrawNode) {
  const std::string name = fs::path(hidrawNode).filename().string();
  if (!name.starts_with("hidraw")) return {};
  std::error_code error;
  fs::path at = fs::canonical(fs::path(sysRoot) / "class/hidraw" / name / "device", error);
  if (error) return {};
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

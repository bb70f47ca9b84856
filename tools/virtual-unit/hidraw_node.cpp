/*
 * Searches the HID devices in sysfs, by directory name first and then by the uniq line in uevent,
 * and turns the first hidraw entry beneath a match into a /dev path. Unreadable directories count
 * as empty, so a caller can simply ask again while the device is still being set up.
 */
#include "tools/virtual-unit/hidraw_node.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool HasUniq(const fs::path& device, const std::string& uniq) {
  std::ifstream uevent(device / "uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line == "HID_UNIQ=" + uniq) {
      return true;
    }
  }
  return false;
}

// The entries of a directory; none when it cannot be read (sysfs entries
// come and go while devices are added).
std::vector<fs::path> Entries(const fs::path& directory) {
  std::vector<fs::path> entries;
  std::error_code failed;
  for (fs::directory_iterator at(directory, failed), end; !failed && at != end; at.increment(failed)) {
    entries.push_back(at->path());
  }
  return entries;
}

}  // namespace

std::string FindHidrawNode(const std::string& sysRoot, std::uint16_t vendorId, std::uint16_t productId,
                           const std::string& uniq) {
  char prefix[16];
  // Ids 0x1A2 and 0x3F give "0003:01A2:003F.", 15 characters, which with the closing zero just
  // fill the buffer.
  std::snprintf(prefix, sizeof prefix, "0003:%04X:%04X.", vendorId, productId);
  for (const fs::path& device : Entries(fs::path(sysRoot) / "bus/hid/devices")) {
    if (device.filename().string().rfind(prefix, 0) != 0 || !HasUniq(device, uniq)) {
      continue;
    }
    for (const fs::path& node : Entries(device / "hidraw")) {
      const std::string name = node.filename().string();
      if (name.rfind("hidraw", 0) == 0) {
        return "/dev/" + name;
      }
    }
  }
  return {};
}

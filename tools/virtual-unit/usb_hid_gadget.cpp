/*
 * Builds a USB HID gadget as a tree of configfs directories, binds it to a device controller and
 * works out the path of its /dev/hidgN node. Create clears an earlier gadget, runs Build and
 * undoes a failed build through Remove. Build notes each directory and link in m_made once it
 * exists, so Remove takes down a whole or a half-made gadget in the same way. The controller's
 * name is written last, when the gadget is fully described, because that write puts it on the bus.
 */
#include "tools/virtual-unit/usb_hid_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must be called before anything else can change it. It relies on the GNU
// strerror_r, which returns the text and may leave the buffer unused.
std::string Reason(const std::string& what) {
  char text[128];
  return what + ": " + strerror_r(errno, text, sizeof text);
}

// configfs attributes take one write each; a short or failed write is the
// kernel refusing the value.
bool WriteAttribute(const std::string& path, const void* data, std::size_t size, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Reason(path);
    return false;
  }
  const ssize_t written = ::write(fd, data, size);
  // Kept because close may overwrite errno.
  const int writeErrno = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(size)) {
    // A short write sets no errno, so EIO stands in for the reason.
    errno = written < 0 ? writeErrno : EIO;
    *error = Reason(path);
    return false;
  }
  return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  return WriteAttribute(path, text.data(), text.size(), error);
}

// Pads to four digits: 0x1A becomes "0x001a", seven bytes with the terminator.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

// The first controller in name order, so a machine with one always gets it.
std::string FirstController() {
  std::vector<std::string> names;
  // With an error code, a missing directory gives an empty range instead of an exception, and
  // Build then reports that there is no controller.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/udc", ec)) {
    names.push_back(entry.path().filename().string());
  }
  // This is text order, so "udc.10" comes before "udc.2".
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

}  // namespace

UsbHidGadget::~UsbHidGadget() {
  Remove();
}

bool UsbHidGadget::Create(const UsbHidGadgetSettings& settings, std::string* error) {
  // An earlier gadget must go first, as Build refuses a directory that already exists.
  Remove();
  if (!Build(settings, error)) {
    Remove();
    return false;
  }
  return true;
}

bool UsbHidGadget::Build(const UsbHidGadgetSettings& settings, std::string* error) {
  if (!fs::is_directory(settings.configfsRoot)) {
    *error = settings.configfsRoot +
             " is missing: mount configfs on /sys/kernel/config and load libcomposite and usb_f_hid";
    return false;
  }
  m_controller = settings.controller.empty() ? FirstController() : settings.controller;
  if (m_controller.empty()) {
    *error = "no USB device controller in /sys/class/udc (for a virtual one, load dummy_hcd)";
    return false;
  }
  const std::string dir = settings.configfsRoot + "/" + settings.name;
  // Returns while m_dir is still empty, so the Remove that follows leaves the other gadget's
  // directory alone.
  if (fs::exists(dir)) {
    *error = dir +
             " exists already: another kelvox-virtual-unit serves it, or one that was killed left it"
             " behind (then unbind it by writing an empty line to its UDC file and remove it)";
    return false;
  }
  auto makeDir = [&](const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      *error = Reason("cannot create " + path);
      return false;
    }
    // Noted only after mkdir succeeded, so Remove never touches a directory that was not made
    // here.
    m_made.push_back(path);
    return true;
  };
  if (!makeDir(dir)) return false;
  // From here on Remove has something to do; it returns at once while m_dir is empty.
  m_dir = dir;

  const std::string strings = dir + "/strings/0x409";
  const std::string config = dir + "/configs/c.1";
  const std::string function = dir + "/functions/hid.unit";
  const std::string length = std::to_string(settings.reportLength);
  // The chain stops at the first failure and keeps its reason in *error. Its order counts: the
  // kernel fills a configfs directory with its attribute files when it is made, so each makeDir
  // comes before the writes inside it.
  const bool described = WriteText(dir + "/idVendor", Hex4(settings.vendorId), error) &&
                         WriteText(dir + "/idProduct", Hex4(settings.productId), error) &&
                         WriteText(dir + "/bcdUSB", "0x0200", error) && makeDir(strings) &&
                         WriteText(strings + "/manufacturer", "Kelvox", error) &&
                         WriteText(strings + "/product", "Kelvox unit (virtual, bootloader)", error) &&
                         WriteText(strings + "/serialnumber", settings.serialNumber, error) &&
                         makeDir(config) && makeDir(config + "/strings/0x409") &&
                         WriteText(config + "/strings/0x409/configuration", "Bootloader", error) &&
                         WriteText(config + "/MaxPower", "100", error) && makeDir(function) &&
                         WriteText(function + "/protocol", "0", error) &&
                         WriteText(function + "/subclass", "0", error) &&
                         WriteText(function + "/report_length", length, error) &&
                         WriteAttribute(function + "/report_desc", settings.reportDescriptor.data(),
                                        settings.reportDescriptor.size(), error);
  if (!described) return false;

  const std::string link = config + "/hid.unit";
  if (::symlink(function.c_str(), link.c_str()) != 0) {
    *error = Reason("cannot link " + function + " into " + config);
    return false;
  }
  // Noted last and so removed first: configfs refuses to remove a function that is still linked.
  m_made.push_back(link);

  if (!WriteText(dir + "/UDC", m_controller, error)) {
    *error += " (is the controller " + m_controller + " taken by another gadget?)";
    return false;
  }
  // Set before the device number is read, so that a failure there still unbinds the gadget.
  m_bound = true;

  // The file holds "major:minor", and the minor number is the N of the node: "236:0" gives
  // /dev/hidg0.
  std::ifstream devFile(function + "/dev");
  unsigned major = 0;
  unsigned minor = 0;
  char colon = 0;
  if (!(devFile >> major >> colon >> minor) || colon != ':') {
    *error = "cannot read the device number from " + function + "/dev";
    return false;
  }
  m_devicePath = "/dev/hidg" + std::to_string(minor);
  return true;
}

// Goes on past failures and reports none, since it also runs from the destructor and after a
// failed Build.
void UsbHidGadget::Remove() {
  if (m_dir.empty()) return;
  if (m_bound) {
    std::string ignored;
    // An empty line in UDC detaches the gadget before its parts are taken away.
    WriteText(m_dir + "/UDC", "\n", &ignored);
    m_bound = false;
  }
  // configfs removes attribute files itself; directories and links go in
  // the reverse order of their making.
  for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
    // Looks at the entry itself, not at its target: the link points to a directory but needs
    // unlink, not rmdir.
    if (fs::is_symlink(*it)) {
      ::unlink(it->c_str());
    } else {
      ::rmdir(it->c_str());
    }
  }
  m_made.clear();
  m_dir.clear();
  m_devicePath.clear();
}

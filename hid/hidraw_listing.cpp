/*
 * Lists the hidraw nodes udev knows, with path, ids, strings and USB port. A scan of the subsystem
 * yields syspaths; each is turned into a udev device, and the uevent text of its HID parent is
 * parsed for bus, ids, name and serial number. A node whose text lacks one of those keys, or whose
 * bus is not USB, Bluetooth or I2C, is left out. On USB the product strings and release number
 * come from the USB device above the node. Text that is not valid UTF-8 ends up as an empty
 * string.
 */
#include "hid/hidraw_listing.h"

#include <libudev.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>

#include "hid/usb_port_path.h"

namespace {

// The buses of <linux/input.h> whose HID devices are listed.
constexpr unsigned BUS_USB_ID = 0x03;
constexpr unsigned BUS_BLUETOOTH_ID = 0x05;
constexpr unsigned BUS_I2C_ID = 0x18;

// One deleter serves three libudev types: the pointer's type picks the overload that drops its
// reference. unique_ptr skips it for null, so a failed libudev call needs no cleanup.
struct UdevFree {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevFree>;

// A hexadecimal field that ends at a ':' or the text's end; taken as a 16-bit
// id, its last four digits count.
bool HexField(std::string_view& text, unsigned long& value) {
  const std::size_t end = text.find(':');
  const std::string_view field = text.substr(0, end);
  const auto [at, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  // Parsing stops at the first character that is not hexadecimal, so "12G4" leaves at short of the
  // end and is refused; an empty or overflowing field sets error.
  if (error != std::errc() || at != field.data() + field.size()) return false;
  // Drops the field with its colon, so the next call starts on the next field. After the last
  // field text is empty, and a further call fails.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return true;
}

// HID_ID=BUS:VENDOR:PRODUCT, each in hexadecimal ("0003:00001209:00004B58").
bool ReadHidId(std::string_view value, HidUevent& uevent) {
  unsigned long bus = 0;
  unsigned long vendor = 0;
  unsigned long product = 0;
  if (!HexField(value, bus) || !HexField(value, vendor) || !HexField(value, product)) return false;
  // Stored only once three fields have parsed, so a malformed value leaves uevent as it was.
  uevent.bus = static_cast<unsigned>(bus);
  uevent.vendorId = static_cast<std::uint16_t>(vendor);
  uevent.productId = static_cast<std::uint16_t>(product);
  return true;
}

std::string Attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value == nullptr ? std::string() : ValidUtf8(value);
}

// One node's entry; false for a node that is not listed.
bool Describe(udev_device* node, HidInterfaceInfo& info) {
  // The parents looked up below are borrowed from node and live as long as it does, so they go
  // into no UdevPtr; that would drop a reference not held here.
  const char* devnode = udev_device_get_devnode(node);
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
  const char* text = hid == nullptr ? nullptr : udev_device_get_sysattr_value(hid, "uevent");
  HidUevent uevent;
  if (devnode == nullptr || text == nullptr || !ReadHidUevent(text, uevent)) return false;
  info = HidInterfaceInfo(devnode, uevent.vendorId, uevent.productId);
  info.serialNumber = uevent.uniq;
  info.usbPort = UsbPortPath("/sys", info.path);
  // A HID device on USB has its strings on the USB device above it; a uhid
  // device that says it is on USB has none, and its name stands for them,
  // as it does for a device on another bus.
  udev_device* usb = uevent.bus == BUS_USB_ID
                         ? udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device")
                         : nullptr;
  // Manufacturer and release number keep their defaults here, empty and 0.
  if (usb == nullptr) {
    info.product = uevent.name;
    return true;
  }
  info.manufacturer = Attribute(usb, "manufacturer");
  info.product = Attribute(usb, "product");
  const char* release = udev_device_get_sysattr_value(usb, "bcdDevice");
  // The attribute is hexadecimal text without a prefix: "0200" becomes 0x0200.
  info.releaseNumber = release == nullptr ? 0 : static_cast<std::uint16_t>(std::strtol(release, nullptr, 16));
  return true;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || i + length > text.size()) return {};
    // Masks the length marker off the lead byte. For C3 A9 the mask is 0x1F, leaving 3, and the
    // loop gives (3 << 6) | 0x29 = 0xE9.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no text.
    const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    // Two-byte forms need no minimum, as the leads C0 and C1 were refused above. E0 80 80 decodes
    // to 0, below 0x800, and is refused.
    if (code < least || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return {};
    i += length;
  }
  return std::string(text);
}

bool ReadHidUevent(std::string_view text, HidUevent& uevent) {
  bool id = false;
  bool name = false;
  bool uniq = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "HID_ID") {
      // A later malformed HID_ID does not undo an earlier good one.
      id = ReadHidId(value, uevent) || id;
    } else if (key == "HID_NAME") {
      uevent.name = ValidUtf8(value);
      name = true;
    } else if (key == "HID_UNIQ") {
      uevent.uniq = ValidUtf8(value);
      uniq = true;
    }
  }
  // The keys must be present, but a name or serial number may be empty.
  return id && name && uniq &&
         (uevent.bus == BUS_USB_ID || uevent.bus == BUS_BLUETOOTH_ID || uevent.bus == BUS_I2C_ID);
}

std::vector<HidInterfaceInfo> ListHidrawInterfaces() {
  std::vector<HidInterfaceInfo> interfaces;
  // Declared first, so it is released after the enumeration and the nodes made from it.
  const UdevPtr<udev> context(udev_new());
  if (!context) return interfaces;
  const UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
  if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw") < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0) {
    return interfaces;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
    const UdevPtr<udev_device> node(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    HidInterfaceInfo info;
    // node is null when the device vanished after the scan; it is skipped and the listing goes on.
    if (node && Describe(node.get(), info)) interfaces.push_back(std::move(info));
  }
  return interfaces;
}

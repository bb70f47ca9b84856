#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the unit looks like on the bus when it is a USB gadget.
struct UsbHidGadgetSettings {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::vector<std::uint8_t> reportDescriptor;
  int reportLength = 64;
  // The host side shows it as the HID device's uniq string.
  std::string serialNumber = "VIRTUAL-0001";
  // The device controller to bind to; empty: the only one present.
  std::string controller;
  std::string configfsRoot = "/sys/kernel/config/usb_gadget";
  std::string name = "kelvox-unit";
};

// A USB HID gadget set up through configfs (libcomposite's HID function) and
// bound to a device controller, so the host side enumerates it as a USB HID
// device. The gadget's end of the function is the /dev/hidgN node.
class UsbHidGadget {
 public:
  UsbHidGadget() = default;
  ~UsbHidGadget();
  UsbHidGadget(const UsbHidGadget&) = delete;
  UsbHidGadget& operator=(const UsbHidGadget&) = delete;

  // Builds and binds the gadget; false with the reason in *error, having
  // removed whatever part of it was made.
  bool Create(const UsbHidGadgetSettings& settings, std::string* error);
  // Unbinds (the host sees an unplug) and removes the gadget. Idempotent.
  void Remove();

  const std::string& DevicePath() const { return m_devicePath; }
  const std::string& Controller() const { return m_controller; }

 private:
  bool Build(const UsbHidGadgetSettings& settings, std::string* error);

  std::string m_dir;  // empty when no gadget of ours exists
  std::string m_controller;
  std::string m_devicePath;
  std::vector<std::string> m_made;  // directories and links in creation order
  bool m_bound = false;
};

#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hid_platform.h"

// The hidraw nodes of HID devices on USB, Bluetooth or I2C, in udev's order,
// each with what its HID device's uevent says (ids, HID_UNIQ as the serial,
// HID_NAME as the product where no USB device is above it), the USB
// device's strings and bcdDevice where one is, and the USB port path
// (usb_port_path). One entry a node.
std::vector<HidInterfaceInfo> ListHidrawInterfaces();

// What a HID device's uevent says of it.
struct HidUevent {
  unsigned bus = 0;  // BUS_* of <linux/input.h>
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string name;  // HID_NAME
  std::string uniq;  // HID_UNIQ: a USB device's serial number
};

// False unless the text names the device's ids, name and unique string, and
// its bus is one whose devices are listed.
bool ReadHidUevent(std::string_view text, HidUevent& uevent);

// text when it is whole UTF-8, else empty: a listing never carries bytes
// that are not text.
std::string ValidUtf8(std::string_view text);

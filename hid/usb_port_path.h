#pragma once
#include <string>

// The USB port path ("1-2.3": bus, then the port chain) of the device a
// hidraw node belongs to, read from sysfs under sysRoot ("/sys" on a live
// system): the node's device link, resolved and walked up to the first
// directory that is a USB device (it has busnum and devpath). Empty when the
// node has no USB parent (uhid) or sysfs does not know it.
std::string UsbPortPath(const std::string& sysRoot, const std::string& hidrawNode);

// True when the node belongs to a uhid device (its HID device sits below
// devices/virtual/misc/uhid): the kernel hands such a device's output reports
// to its process's queue and never waits for them. False when sysfs does not
// know the node.
bool IsUhidNode(const std::string& sysRoot, const std::string& hidrawNode);

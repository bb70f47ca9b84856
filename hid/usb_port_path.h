#pragma once
#include <string>

// The USB port path ("1-2.3": bus, then the port chain) of the device a
// hidraw node belongs to, read from sysfs under sysRoot ("/sys" on a live
// system): the node's device link, resolved and walked up to the first
// directory that is a USB device (it has busnum and devpath). Empty when the
// node has no USB parent (uhid) or sysfs does not know it.
std::string UsbPortPath(const std::string& sysRoot, const std::string& hidrawNode);

#pragma once
#include <cstdint>
#include <string>

// The hidraw node the kernel gave the USB HID device with these ids and this
// uniq string, looked up under sysRoot (normally "/sys") as
// bus/hid/devices/0003:VVVV:PPPP.N/hidraw/hidrawM: "/dev/hidrawM", or empty
// while there is none.
std::string FindHidrawNode(const std::string& sysRoot, std::uint16_t vendorId, std::uint16_t productId,
                           const std::string& uniq);

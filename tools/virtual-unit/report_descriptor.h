#pragma once
#include <array>
#include <cstdint>

// The unit's HID report descriptor: a vendor-defined application collection
// with one 64-byte input report and one 64-byte output report, no report IDs.
inline constexpr std::array<std::uint8_t, 27> UNIT_REPORT_DESCRIPTOR = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8 bits)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// Data bytes of every report in either direction.
inline constexpr int UNIT_REPORT_SIZE = 64;

#pragma once
#include <chrono>

// The virtual unit's USB full-speed timing model. A benchmark computes the
// protocol's lower bound from these same numbers.

// Each report takes one 1 ms frame of its direction (the interrupt endpoints
// are polled every frame); the directions run independently.
inline constexpr std::chrono::microseconds USB_REPORT_FRAME_TIME{1000};

// Erasing the whole image area (page erases of the 5 MiB program flash).
inline constexpr std::chrono::milliseconds UNIT_ERASE_TIME{400};

// Programming the records of one write packet (up to eleven records of
// 16 or 32 data bytes, row by row), counted from its last report's arrival.
inline constexpr std::chrono::milliseconds UNIT_PROGRAM_TIME_PER_PACKET{2};

#pragma once
#include <cstdint>

// The progress bar's range travels in 16 bits. A larger range (a firmware
// file of more than 65535 lines) is scaled down with its position, so the bar
// still shows the true fraction.
struct BarProgress {
  std::uint16_t upper = 0;
  std::int32_t position = 0;
};

inline BarProgress ScaleProgress(std::int32_t position, std::int32_t range) {
  constexpr std::int32_t BAR_MAX = 0xFFFF;
  if (range <= BAR_MAX) {
    return {static_cast<std::uint16_t>(range), position};
  }
  return {static_cast<std::uint16_t>(BAR_MAX),
          static_cast<std::int32_t>(static_cast<std::int64_t>(position) * BAR_MAX / range)};
}

#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// An icon as the application's resources hold it: PNG bytes of one image.
struct IconResource {
  int id = 0;
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> png;
};

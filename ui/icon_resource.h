#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// One picture of an icon: PNG bytes of a square image this many pixels wide.
struct IconImage {
  int size = 0;
  std::span<const std::uint8_t> png;
};

// An icon as the application's resources hold it: one drawing at several
// sizes, so that a host picks the one for the screen's scale rather than
// enlarging a small one. width and height are its size at a scale of one.
struct IconResource {
  int id = 0;
  int width = 0;
  int height = 0;
  std::span<const IconImage> images;
};

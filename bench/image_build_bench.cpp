// Times CHexFile::BuildImage (image, check range and CRC) over a firmware
// file. Prints the fastest of the runs in milliseconds, for
// image_build_vs_objcopy.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "firmware/hex_file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_build_bench FILE.hex [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  CHexFile file;
  if (!file.LoadPath(argv[1])) {
    std::fprintf(stderr, "image_build_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.BuildImage(start, length, crc);  // warms the page cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    file.BuildImage(start, length, crc);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("range 0x%08X length 0x%X CRC 0x%04X\n", start, length, crc);
  std::printf("build_image_ms %.2f (fastest of %d; median %.2f)\n", times.front(), runs,
              times[times.size() / 2]);
  return 0;
}

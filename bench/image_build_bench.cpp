// What the tools do with the firmware file at start, once, as one process:
// open it, count, validate and image it with its check range and CRC (one
// reading, in Load). Prints the range and CRC; image_build_vs_objcopy.sh
// times the whole process against objcopy and checks the CRC independently.
#include <cstdio>
#include <string>

#include "firmware/hex_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image_build_bench FILE.hex\n");
    return 2;
  }
  CHexFile file;
  std::string reason;
  if (!file.LoadPath(argv[1], &reason)) {
    std::fprintf(stderr, "image_build_bench: cannot open %s: %s\n", argv[1], reason.c_str());
    return 1;
  }
  if (!file.Validate(&reason)) {
    std::fprintf(stderr, "image_build_bench: %s: %s\n", argv[1], reason.c_str());
    return 1;
  }
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.GetValidatedRange(start, length, crc);
  std::printf("range 0x%08X length 0x%X CRC 0x%04X\n", start, length, crc);
  return 0;
}

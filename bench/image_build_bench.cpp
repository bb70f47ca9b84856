// What the tools do with the firmware file, once, as one process: open it,
// count, validate and image it with its check range and CRC (one reading, in
// Load), then the verification's range and CRC, which read the file through
// again to prove it unchanged. Prints the range and CRC, which must agree;
// image_build_vs_objcopy.sh times the whole process against objcopy and
// against the floor, and checks the CRC independently.
//   image_build_bench FILE.hex
//   image_build_bench --floor FILE   the floor: read the file, CRC its bytes
//   image_build_bench --crc-rate     the image CRC's rate on one core
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "firmware/hex_file.h"
#include "firmware/image_crc.h"
#include "protocol/crc16.h"

namespace {

int Image(const char* path) {
  CHexFile file;
  std::string reason;
  if (!file.LoadPath(path, &reason)) {
    std::fprintf(stderr, "image_build_bench: cannot open %s: %s\n", path, reason.c_str());
    return 1;
  }
  if (!file.Validate(&reason)) {
    std::fprintf(stderr, "image_build_bench: %s: %s\n", path, reason.c_str());
    return 1;
  }
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.GetValidatedRange(start, length, crc);
  std::uint32_t verifiedStart = 0;
  std::uint32_t verifiedLength = 0;
  std::uint16_t verifiedCrc = 0;
  if (!file.VerifiedRange(verifiedStart, verifiedLength, verifiedCrc) || verifiedStart != start ||
      verifiedLength != length || verifiedCrc != crc) {
    std::fprintf(stderr, "image_build_bench: %s: the verification's range differs from the load's\n", path);
    return 1;
  }
  std::printf("range 0x%08X length 0x%X CRC 0x%04X\n", start, length, crc);
  return 0;
}

// The least any tool does with the file: read all of it and CRC its bytes.
int Floor(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  static char buffer[64 * 1024];
  std::uint16_t crc = 0;
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    crc = ImageCrc16(crc, reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::uint32_t>(got));
  }
  ::close(fd);
  std::printf("CRC 0x%04X\n", crc);
  return 0;
}

// Over 5 MiB of random bytes, checked against Crc16; the best of five.
int CrcRate() {
  std::vector<std::uint8_t> data(5u * 1024 * 1024);
  std::mt19937 random(2026);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
  const auto size = static_cast<std::uint32_t>(data.size());
  if (ImageCrc16(0, data.data(), size) != Crc16(data.data(), size)) {
    std::fprintf(stderr, "image_build_bench: the image CRC differs from Crc16\n");
    return 1;
  }
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto begin = std::chrono::steady_clock::now();
    volatile std::uint16_t sink = ImageCrc16(0, data.data(), size);
    static_cast<void>(sink);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    best = std::max(best, size / seconds / 1e9);
  }
  std::printf("image CRC %.2f GB/s on one core\n", best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--crc-rate") == 0) return CrcRate();
  if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return Floor(argv[2]);
  if (argc == 2 && argv[1][0] != '-') return Image(argv[1]);
  std::fprintf(stderr, "usage: image_build_bench FILE.hex | --floor FILE | --crc-rate\n");
  return 2;
}

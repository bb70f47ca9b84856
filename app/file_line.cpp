#include "app/file_line.h"

#include <cstdio>

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t KIB = 1024;
  constexpr std::uint64_t MIB = KIB * KIB;
  char size[32];
  if (bytes < KIB) {
    std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < MIB) {
    std::snprintf(size, sizeof size, "%llu KiB", static_cast<unsigned long long>((bytes + KIB / 2) / KIB));
  } else {
    std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(bytes) / MIB);
  }
  return size;
}

std::string FileSizes(std::uint64_t fileBytes, std::uint64_t imageBytes) {
  return SizeText(fileBytes) + " file, " + SizeText(imageBytes) + " image";
}

std::string FileLine(const std::string& path, std::uint64_t fileBytes, std::uint64_t imageBytes,
                     std::uint16_t crc) {
  char tail[32];
  std::snprintf(tail, sizeof tail, ", CRC 0x%04X", static_cast<unsigned>(crc));
  return "File: " + FileNameOf(path) + ", " + FileSizes(fileBytes, imageBytes) + tail;
}

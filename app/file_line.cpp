/*
 * Formats the log line for a firmware file from values the caller has measured.
 */
#include "app/file_line.h"

#include <cstdio>

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileLine(const std::string& path, std::uint64_t bytes, std::uint16_t crc) {
  constexpr std::uint64_t KIB = 1024;
  char size[32];
  if (bytes < KIB) {
    std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    // Half a KiB is added first to round to nearest: 1535 bytes give 1 KiB, 1536 give 2.
    std::snprintf(size, sizeof size, "%llu KiB", static_cast<unsigned long long>((bytes + KIB / 2) / KIB));
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, ", %s, CRC 0x%04X", size, static_cast<unsigned>(crc));
  return "File: " + FileNameOf(path) + tail;
}

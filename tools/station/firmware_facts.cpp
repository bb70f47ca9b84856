/*
 * Gathers a firmware file's name, size, SHA-256 and check-range CRC, and puts the first reason the
 * line cannot start with it into problem.
 */
#include "tools/station/firmware_facts.h"

#include <filesystem>
#include <system_error>

#include "tools/flash/verdict/run_report.h"

FirmwareFacts ReadFirmwareFacts(const std::string& path, const std::string& expectedSha256) {
  FirmwareFacts facts;
  const std::filesystem::path file(path);
  facts.name = file.filename().string();
  std::error_code error;
  facts.size = std::filesystem::file_size(file, error);
  // On failure file_size gives the largest uintmax_t, which would otherwise be shown as the size.
  if (error) facts.size = 0;
  std::string why;
  if (!FileSha256(path, facts.sha256, &why)) {
    facts.problem = "The firmware file cannot be read: " + why;
    return facts;
  }
  if (const std::optional<CheckRange> range = FirmwareCheckRange(path)) facts.crc = range->crc;
  // A refused file is reported ahead of a differing hash.
  if (!facts.crc) {
    facts.problem = "The firmware file was refused: kelvox-flash --dry-run says why, with the line.";
  } else if (!expectedSha256.empty() && facts.sha256 != expectedSha256) {
    facts.problem = "The firmware file's SHA-256 is not the one --expect-sha256 gives.";
  }
  return facts;
}

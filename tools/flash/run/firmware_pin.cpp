/*
 * Compares the firmware file's SHA-256 with an expected one and turns the result into an exit
 * status, or into none when the run may go on.
 */
#include "tools/flash/run/firmware_pin.h"

#include <iostream>

#include "tools/flash/program.h"
#include "tools/flash/verdict/run_report.h"

std::optional<FlashExit> CheckFirmwarePin(const std::string& firmwarePath,
                                          const std::string& expectedSha256) {
  if (expectedSha256.empty()) return std::nullopt;
  std::string actual;
  std::string why;
  if (!FileSha256(firmwarePath, actual, &why)) {
    std::cerr << PROGRAM << ": " << firmwarePath << ": " << why << '\n';
    return FlashExit::FileMissing;
  }
  // Compared as text, so even a difference in letter case refuses the file.
  if (actual == expectedSha256) return std::nullopt;
  std::cerr << PROGRAM << ": " << firmwarePath << ": its SHA-256 is " << actual << ", not the expected "
            << expectedSha256 << "; no unit was touched\n";
  return FlashExit::FileRefused;
}

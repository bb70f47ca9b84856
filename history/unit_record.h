#pragma once
#include <cstdint>
#include <optional>
#include <string>

// One unit's verdict as every output keeps it: the --report line, the
// history's row and the journal's entry carry these same fields.

// The range of the image the unit is asked to sum, and the sum the file gives.
struct CheckRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  bool operator==(const CheckRange&) const = default;
};

struct UnitRecord {
  std::string time;  // when the verdict fell: UTC, ISO 8601
  // Where the unit sits and what it calls itself; absent while the HID
  // listing does not name them.
  std::optional<std::string> port;
  std::optional<std::string> serial;
  std::string toolVersion;                    // the version of kelvox-flash that ran
  std::string firmware;                       // the firmware file's absolute path
  std::optional<std::string> firmwareSha256;  // absent when no load passed the file
  std::optional<CheckRange> check;            // absent alike
  // "good", "unsigned" or "refused", with the key id and release of a
  // signed file; absent alike.
  std::optional<std::string> signature;
  std::optional<std::string> signedBy;
  std::optional<std::string> signedRelease;
  std::optional<std::string> bootloader;  // "1.10", as the log showed it
  std::string verdict;                    // the status's word (exit_status.h)
  int status = 0;
  double seconds = 0;  // from the start of the unit's run to its verdict
  bool operator==(const UnitRecord&) const = default;
};

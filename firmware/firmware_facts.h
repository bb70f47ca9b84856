#pragma once
#include <cstdint>
#include <string>

#include "signature/signature_verdict.h"

// What the load's one reading found of a firmware file that passed its
// checks: the file's bytes and their SHA-256, the check range the unit is
// asked to sum with the CRC the image gives over it, and the verdict on the
// detached signature beside it over those same bytes. Every claim a front
// end makes of the file (its log line, record, pin, progress) comes from
// this value, never from a reading of its own.
struct FirmwareFacts {
  std::uint64_t size = 0;  // the file's bytes, as that reading read them
  std::string sha256;      // their SHA-256, lowercase hex
  std::uint32_t checkStart = 0;
  std::uint32_t checkLength = 0;
  std::uint16_t checkCrc = 0;
  SignatureVerdict signature;

  bool operator==(const FirmwareFacts&) const = default;
};

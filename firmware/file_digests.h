#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signature/blake2b.h"

// What a load's pass computes of the file's raw bytes beside its SHA-256:
// what its detached signature is checked over.
struct FileHashing {
  bool blake2b = false;    // a pre-hashed signature's BLAKE2b-512
  bool keepBytes = false;  // a legacy signature's message, up to LEGACY_SIGNED_MAX
};

struct FileDigests {
  std::uint64_t size = 0;
  std::string sha256;  // lowercase hex
  std::optional<Blake2b512> blake2b;
  // Absent when not asked for, or when there were more than LEGACY_SIGNED_MAX.
  std::optional<std::vector<std::uint8_t>> bytes;
};

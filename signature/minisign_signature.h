#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signature/minisign_key.h"

// A detached minisign signature: the file's signature by the key id, and the
// trusted comment with its global signature over both.
struct MinisignSignature {
  // "ED": the signature is over the file's BLAKE2b-512 (minisign's default);
  // "Ed": over the file's bytes themselves (minisign -l).
  bool prehashed = true;
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};
};

// A signature file's four lines: "untrusted comment: ...", the base64 of
// the algorithm, key id and signature, "trusted comment: ...", the base64
// of the global signature. nullopt with *why (what is wrong with it) for
// anything else, a file cut short included.
std::optional<MinisignSignature> ParseSignature(std::string_view text, std::string* why);

/*
 * Turns the text of a signature file into its fields, stopping at the first thing wrong and naming
 * it in *why. Only the form is checked here; whether the signatures hold is decided later by
 * CheckSigner and CheckSignature.
 */
#include "signature/minisign_signature.h"

#include <cstring>

#include "signature/base64.h"
#include "signature/minisign_lines.h"

std::optional<MinisignSignature> ParseSignature(std::string_view text, std::string* why) {
  const std::vector<std::string_view> lines = MinisignLines(text);
  // Lines after the fourth are ignored.
  if (lines.size() < 4) {
    *why = "it is cut short (" + std::to_string(lines.size()) + " of its 4 lines)";
    return std::nullopt;
  }
  if (!lines[0].starts_with(UNTRUSTED_COMMENT) || !lines[2].starts_with(TRUSTED_COMMENT)) {
    *why = "it is not a minisign signature (its comment lines are missing)";
    return std::nullopt;
  }
  MinisignSignature parsed;
  const auto first = DecodeBase64(lines[1]);
  // The sizes add up to 2 + 8 + 64 = 74 bytes, which the indexing and copies below rely on.
  if (!first || first->size() != 2 + parsed.keyId.size() + parsed.signature.size()) {
    *why = "its signature line is cut short or is not base64";
    return std::nullopt;
  }
  const std::uint8_t* bytes = first->data();
  if (bytes[0] != 'E' || (bytes[1] != 'D' && bytes[1] != 'd')) {
    *why = "its algorithm is not Ed25519";
    return std::nullopt;
  }
  parsed.prehashed = bytes[1] == 'D';
  std::memcpy(parsed.keyId.data(), bytes + 2, parsed.keyId.size());
  std::memcpy(parsed.signature.data(), bytes + 2 + parsed.keyId.size(), parsed.signature.size());
  // Kept byte for byte, trailing spaces included, because CheckSigner verifies the global
  // signature over exactly this text.
  parsed.trustedComment = std::string(lines[2].substr(TRUSTED_COMMENT.size()));
  const auto global = DecodeBase64(lines[3]);
  if (!global || global->size() != parsed.globalSignature.size()) {
    *why = "its trusted comment's signature is cut short or is not base64";
    return std::nullopt;
  }
  std::memcpy(parsed.globalSignature.data(), global->data(), parsed.globalSignature.size());
  return parsed;
}

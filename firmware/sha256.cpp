#include "firmware/sha256.h"

#include <cstdint>

std::string CSha256::HexResult() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&m_context, sizeof digest, digest);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (const std::uint8_t byte : digest) {
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0x0F];
  }
  return hex;
}

/*
 * Converts key ids between their 8 bytes and hex text, and takes the id and key out of a public
 * key file. Both directions treat byte 0 as the lowest, so an id survives the trip to text and
 * back. ParsePublicKey writes *why only when it fails, so why must point to a string.
 */
#include "signature/minisign_key.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "signature/base64.h"
#include "signature/minisign_lines.h"

std::string KeyIdText(const KeyId& id) {
  std::uint64_t number = 0;
  // Runs from the last byte down: F8 33 25 AD B5 6F EC 05 becomes 5EC6FB5AD2533F8. An id of zeros
  // prints as "0".
  for (std::size_t i = id.size(); i-- > 0;) number = (number << 8) | id[i];
  char text[17];
  std::snprintf(text, sizeof text, "%" PRIX64, number);
  return text;
}

std::optional<KeyId> ParseKeyIdText(std::string_view text) {
  // A 17th digit would push the first one out of the 64-bit number.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (value < 0) return std::nullopt;
    number = (number << 4) | static_cast<std::uint64_t>(value);
  }
  KeyId id{};
  for (std::uint8_t& byte : id) {
    byte = static_cast<std::uint8_t>(number & 0xFF);
    number >>= 8;
  }
  return id;
}

std::optional<MinisignKey> ParsePublicKey(std::string_view text, std::string* why) {
  const std::vector<std::string_view> lines = MinisignLines(text);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_COMMENT)) {
    *why = "not a minisign public key (no \"untrusted comment:\" line and key line)";
    return std::nullopt;
  }
  const auto bytes = DecodeBase64(lines[1]);
  MinisignKey key;
  // The sizes add up to 2 + 8 + 32 = 42 bytes; this test has to come before the bytes are indexed
  // or copied.
  if (!bytes || bytes->size() != 2 + key.id.size() + key.key.size() || (*bytes)[0] != 'E' ||
      (*bytes)[1] != 'd') {
    *why = "not a minisign public key (its key line is not an Ed25519 key in base64)";
    return std::nullopt;
  }
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes->data() + 2 + key.id.size(), key.key.size());
  return key;
}

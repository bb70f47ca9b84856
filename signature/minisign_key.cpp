#include "signature/minisign_key.h"

#include <cstring>

#include "signature/base64.h"
#include "signature/minisign_lines.h"

std::string KeyIdText(const KeyId& id) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = id.size(); i-- > 0;) {
    text += DIGITS[id[i] >> 4];
    text += DIGITS[id[i] & 0x0F];
  }
  return text;
}

std::optional<KeyId> ParseKeyIdText(std::string_view text) {
  KeyId id{};
  if (text.size() != 2 * id.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (value < 0) return std::nullopt;
    // The first digit is the highest nibble of the last byte.
    std::uint8_t& byte = id[id.size() - 1 - i / 2];
    byte = static_cast<std::uint8_t>(i % 2 == 0 ? value << 4 : byte | value);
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
  if (!bytes || bytes->size() != 2 + key.id.size() + key.key.size() || (*bytes)[0] != 'E' ||
      (*bytes)[1] != 'd') {
    *why = "not a minisign public key (its key line is not an Ed25519 key in base64)";
    return std::nullopt;
  }
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes->data() + 2 + key.id.size(), key.key.size());
  return key;
}

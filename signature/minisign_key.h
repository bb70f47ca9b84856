#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A minisign key's id: 8 bytes, as they lie in its files.
using KeyId = std::array<std::uint8_t, 8>;

// A minisign public key: its id and its Ed25519 key.
struct MinisignKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

// The id as minisign shows it: the 8 bytes as one little-endian number in
// uppercase hex, without leading zeros ("8D2E5E60ADC35C5E", "5EC6FB5AD2533F8").
std::string KeyIdText(const KeyId& id);
// That text back (either case, 1 to 16 digits); nullopt for anything else.
std::optional<KeyId> ParseKeyIdText(std::string_view text);

// A public key file: an "untrusted comment:" line, then the base64 of "Ed",
// the id and the key. nullopt with *why for anything else.
std::optional<MinisignKey> ParsePublicKey(std::string_view text, std::string* why);

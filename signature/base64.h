#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Standard base64 (RFC 4648, with padding), as minisign writes its keys and
// signatures; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

#pragma once
#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The SHA-256 of a byte stream, the same however it is cut into pieces.
class CSha256 {
 public:
  CSha256() { sha256_init(&m_context); }
  void Add(const char* data, std::size_t length) {
    sha256_update(&m_context, length, reinterpret_cast<const std::uint8_t*>(data));
  }
  // The digest in lowercase hex; the stream starts again empty.
  std::string HexResult();

 private:
  sha256_ctx m_context{};
};

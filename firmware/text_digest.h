#pragma once
#include <cstddef>
#include <cstdint>

// A 64-bit digest and the length of a byte stream, the same however the
// stream is cut into pieces. The hash is a well-mixed non-cryptographic one
// (four multiply-rotate lanes over 32-byte stripes, as xxHash64 does): it
// tells a firmware file changed by accident or by a build system, not one
// forged by an attacker. Several GB/s, so hashing the firmware costs far less
// than reading it.
struct TextDigest {
  std::uint64_t hash = 0;
  std::uint64_t length = 0;
  bool operator==(const TextDigest&) const = default;
};

class CTextDigester {
 public:
  void Add(const char* data, std::size_t length);
  TextDigest Result() const;

 private:
  static constexpr std::size_t STRIPE = 32;

  void Stripe(const unsigned char* data);

  std::uint64_t m_lane[4] = {0x60EA27EEADC0B5D6ull, 0xC2B2AE3D27D4EB4Full, 0x0ull, 0x61C8864E7A143579ull};
  std::uint64_t m_length = 0;
  // The bytes of a stripe begun but not yet complete.
  unsigned char m_pending[STRIPE] = {};
  std::size_t m_pendingLength = 0;
};

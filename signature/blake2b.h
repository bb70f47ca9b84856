#pragma once
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

using Blake2b512 = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of a byte stream (unkeyed), the same however it is cut into
// pieces: what minisign's pre-hashed form signs.
class CBlake2b512 {
 public:
  CBlake2b512();
  void Add(const char* data, std::size_t length);
  Blake2b512 Result();

 private:
  crypto_generichash_state m_state{};
};

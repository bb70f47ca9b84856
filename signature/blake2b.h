#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

using Blake2b512 = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of a byte stream (unkeyed, RFC 7693), the same however it is
// cut into pieces: what minisign's pre-hashed form signs. Plain 64-bit code
// rather than libsodium's: its vector code hashes at half this rate on the
// hosts here, and this hash is the longest part of a signed load.
class CBlake2b512 {
 public:
  CBlake2b512();
  void Add(const char* data, std::size_t length);
  Blake2b512 Result();

  static constexpr std::size_t BLOCK = 128;

 private:
  void Compress(const std::uint8_t* block, std::size_t length, bool last);

  std::array<std::uint64_t, 8> m_state{};
  std::uint64_t m_countLow = 0;  // bytes compressed so far, a 128-bit count
  std::uint64_t m_countHigh = 0;
  // The last block waits here until more comes or Result, which alone
  // compresses it as the last.
  std::array<std::uint8_t, BLOCK> m_block{};
  std::size_t m_held = 0;
};

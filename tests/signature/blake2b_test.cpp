// The BLAKE2b-512 the pre-hashed form is checked over: RFC 7693's own
// example, and libsodium's hash of the same bytes for lengths about the
// 128-byte block and however the bytes are cut.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "signature/blake2b.h"

namespace {

std::string Hex(const Blake2b512& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0x0F];
  }
  return hex;
}

TEST(Blake2b512, GivesTheDigestOfRfc7693sExample) {
  CBlake2b512 hash;
  hash.Add("abc", 3);
  EXPECT_EQ(Hex(hash.Result()),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Blake2b512, EqualsLibsodiumsHashAtEachLengthAboutABlockHoweverCut) {
  ASSERT_GE(sodium_init(), 0);
  std::string bytes(70000, '\0');
  std::uint32_t state = 7;
  for (char& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24);
  }
  for (const std::size_t length : {0, 1, 127, 128, 129, 255, 256, 257, 1000, 65536, 70000}) {
    Blake2b512 expected{};
    crypto_generichash(expected.data(), expected.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       length, nullptr, 0);
    for (const std::size_t cut : {1, 3, 64, 127, 128, 129, 4096, 70000}) {
      CBlake2b512 hash;
      for (std::size_t at = 0; at < length; at += cut)
        hash.Add(bytes.data() + at, std::min(cut, length - at));
      EXPECT_EQ(Hex(hash.Result()), Hex(expected)) << length << " bytes in pieces of " << cut;
    }
  }
}

}  // namespace

#include "firmware/hex_digits.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware/text_digest.h"

namespace {

#if defined(__SSE2__)
// The vector decoding must agree with the digit table for every character
// at every position: a range test that is off by one lets a ':' or a 'g'
// through as a digit.
template <int BYTES>
void CheckVectorDecodingAgainstTheTable() {
  for (int position = 0; position < 2 * BYTES; ++position) {
    for (int c = 0; c < 256; ++c) {
      // Characters past the decoded ones must not matter.
      std::string text = std::string("0123456789aBcDeF").substr(0, 2 * BYTES) + std::string(16, 'G');
      text[position] = static_cast<char>(c);
      std::uint8_t out[8] = {};
      unsigned sum = 7;
      const bool decoded = DecodeHexVector<BYTES>(text.data(), out, &sum);
      ASSERT_EQ(decoded, HexDigitValue(static_cast<char>(c)) != NOT_HEX)
          << BYTES << " " << position << " " << c;
      if (!decoded) continue;
      unsigned expectedSum = 7;
      for (int k = 0; k < BYTES; ++k) {
        const std::uint8_t expected = HexPairValue(text[2 * k], text[2 * k + 1]);
        ASSERT_EQ(out[k], expected) << BYTES << " " << position << " " << c;
        expectedSum += expected;
      }
      ASSERT_EQ(sum, expectedSum);
    }
  }
}

TEST(HexDigits, VectorDecodingAgreesWithTheTableForEveryCharacter) {
  CheckVectorDecodingAgainstTheTable<8>();
  CheckVectorDecodingAgainstTheTable<4>();
}
#endif

std::string SampleText() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>(i * 37 + 11);
  return text;
}

TextDigest DigestInCuts(const std::string& text, std::size_t cut) {
  CTextDigester digester;
  for (std::size_t at = 0; at < text.size(); at += cut) {
    digester.Add(text.data() + at, std::min(cut, text.size() - at));
  }
  return digester.Result();
}

// The reader hands the digest chunks cut wherever its buffer stands, which
// differs from pass to pass.
TEST(TextDigest, SameHoweverTheTextIsCut) {
  const std::string text = SampleText();
  const TextDigest whole = DigestInCuts(text, text.size());
  EXPECT_EQ(whole.length, text.size());
  for (std::size_t cut : {1, 3, 8, 31, 32, 33, 64, 199}) EXPECT_EQ(DigestInCuts(text, cut), whole) << cut;
}

TEST(TextDigest, EveryBitOfTheTextCounts) {
  const std::string text = SampleText();
  const TextDigest original = DigestInCuts(text, text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      ASSERT_NE(DigestInCuts(changed, 7).hash, original.hash) << at << " " << bit;
    }
  }
  // Zeros added or bytes dropped at the end change the digest too.
  EXPECT_NE(DigestInCuts(text + std::string(1, '\0'), 7).hash, original.hash);
  EXPECT_NE(DigestInCuts(text.substr(0, 199), 7).hash, original.hash);
  EXPECT_NE(DigestInCuts(std::string(), 1).hash, DigestInCuts(std::string(1, '\0'), 1).hash);
}

}  // namespace

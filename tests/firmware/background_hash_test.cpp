// The load's hashes on their own threads equal the same hashes taken in
// line, however the bytes come: pieces smaller, equal to and larger than
// their blocks, more than their blocks hold at once, and none at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/background_hash.h"

namespace {

template <class Hash, class Result>
void ExpectTheHashInLineHoweverTheBytesAreCut(const Result& result) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  std::uint32_t state = 1;
  for (char& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24);
  }
  const std::vector<std::size_t> cuts = {1, 1000, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 1024 * 1024};
  for (const std::size_t total : {std::size_t{0}, std::size_t{5}, bytes.size()}) {
    Hash inLine;
    inLine.Add(bytes.data(), total);
    const auto expected = result(inLine);
    for (const std::size_t cut : cuts) {
      CBackgroundHash<Hash> background;
      for (std::size_t at = 0; at < total; at += cut) {
        background.Add(bytes.data() + at, std::min(cut, total - at));
      }
      EXPECT_EQ(result(background.Finish()), expected) << total << " bytes in pieces of " << cut;
    }
  }
}

TEST(BackgroundHash, Blake2bEqualsTheHashInLineHoweverTheBytesAreCut) {
  ExpectTheHashInLineHoweverTheBytesAreCut<CBlake2b512>([](CBlake2b512& hash) { return hash.Result(); });
}

TEST(BackgroundHash, Sha256EqualsTheHashInLineHoweverTheBytesAreCut) {
  ExpectTheHashInLineHoweverTheBytesAreCut<CSha256>([](CSha256& hash) { return hash.HexResult(); });
}

TEST(BackgroundHash, OneDroppedUnfinishedEndsItsThread) {
  CBackgroundSha256 sha256;
  sha256.Add("kelvox", 6);
  CBackgroundBlake2b blake2b;
  blake2b.Add("kelvox", 6);
}

}  // namespace

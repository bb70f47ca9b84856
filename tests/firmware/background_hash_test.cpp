// The load's BLAKE2b on its own thread equals the same hash taken in line,
// however the bytes come: pieces smaller, equal to and larger than its
// blocks, more than its blocks hold at once, and none at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/background_hash.h"

namespace {

TEST(BackgroundBlake2b, EqualsTheHashInLineHoweverTheBytesAreCut) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  std::uint32_t state = 1;
  for (char& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24);
  }
  const std::vector<std::size_t> cuts = {1, 1000, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 1024 * 1024};
  for (const std::size_t total : {std::size_t{0}, std::size_t{5}, bytes.size()}) {
    CBlake2b512 inLine;
    inLine.Add(bytes.data(), total);
    const Blake2b512 expected = inLine.Result();
    for (const std::size_t cut : cuts) {
      CBackgroundBlake2b background;
      for (std::size_t at = 0; at < total; at += cut) {
        background.Add(bytes.data() + at, std::min(cut, total - at));
      }
      EXPECT_EQ(background.Result(), expected) << total << " bytes in pieces of " << cut;
    }
  }
}

TEST(BackgroundBlake2b, OneDroppedUnfinishedEndsItsThread) {
  CBackgroundBlake2b background;
  background.Add("kelvox", 6);
}

}  // namespace

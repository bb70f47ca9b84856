// The load's hashes on their own threads equal the same hashes taken in
// line, however the bytes come: pieces smaller, equal to and larger than
// their blocks, more than their blocks hold at once, and none at all; with
// the threads started at once from a size, too, when fewer or more bytes
// come than it said; and what is done beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/background_hash.h"

namespace {

std::string SomeBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::uint32_t state = 1;
  for (char& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct InLine {
  std::string sha256;
  Blake2b512 blake2b;
};

InLine HashedInLine(const std::string& bytes, std::size_t total) {
  CSha256 sha256;
  sha256.Add(bytes.data(), total);
  CBlake2b512 blake2b;
  blake2b.Add(bytes.data(), total);
  return {sha256.HexResult(), blake2b.Result()};
}

// Adds bytes[0, total) in pieces of cut, after expecting expected bytes
// when there is a size to expect, and checks both hashes.
void ExpectTheHashesInLine(const std::string& bytes, std::size_t total, std::size_t cut,
                           std::optional<std::uint64_t> expected, bool blake2b) {
  const InLine inLine = HashedInLine(bytes, total);
  CBackgroundHashes background(blake2b);
  if (expected) background.Expect(*expected);
  for (std::size_t at = 0; at < total; at += cut)
    background.Add(bytes.data() + at, std::min(cut, total - at));
  background.Finish();
  const std::string what = std::to_string(total) + " bytes in pieces of " + std::to_string(cut) +
                           (expected ? ", " + std::to_string(*expected) + " expected" : "");
  EXPECT_EQ(background.Sha256().HexResult(), inLine.sha256) << what;
  ASSERT_EQ(background.Blake2b().has_value(), blake2b) << what;
  if (blake2b) {
    EXPECT_EQ(background.Blake2b()->Result(), inLine.blake2b) << what;
  }
}

TEST(BackgroundHash, BothEqualTheHashesInLineHoweverTheBytesAreCut) {
  const std::string bytes = SomeBytes(3 * 1024 * 1024 + 17);
  const std::vector<std::size_t> cuts = {1, 1000, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 1024 * 1024};
  for (const std::size_t total : {std::size_t{0}, std::size_t{5}, bytes.size()}) {
    for (const std::size_t cut : cuts) ExpectTheHashesInLine(bytes, total, cut, std::nullopt, true);
  }
}

TEST(BackgroundHash, Sha256AloneEqualsTheHashInLine) {
  const std::string bytes = SomeBytes(3 * 1024 * 1024 + 17);
  for (const std::size_t total : {std::size_t{5}, bytes.size()}) {
    ExpectTheHashesInLine(bytes, total, 64 * 1024, std::nullopt, false);
  }
}

// A file that shrinks or grows after its size was taken: its threads,
// started for that size or not, hash what was read and nothing else.
TEST(BackgroundHash, TheHashesAreOfTheBytesAddedWhateverSizeWasExpected) {
  const std::string bytes = SomeBytes(3 * 1024 * 1024 + 17);
  struct Case {
    std::uint64_t expected;
    std::size_t total;
  };
  const std::vector<Case> cases = {
      {bytes.size(), bytes.size()},  // as it said
      {bytes.size(), 0},             // emptied
      {bytes.size(), 5},             // cut to a few bytes
      {bytes.size(), 700 * 1024},    // cut to less than is hashed in line
      {5, bytes.size()},             // grown past the in-line limit
      {0, 0},
  };
  for (const Case& c : cases) {
    for (const bool blake2b : {false, true}) ExpectTheHashesInLine(bytes, c.total, 1000, c.expected, blake2b);
  }
}

// What needs none of the bytes is done by Finish, on a thread or in line,
// and what it throws comes out of Finish.
TEST(BackgroundHash, WhatIsDoneBesideIsDoneByFinishAndItsFailureComesOutThere) {
  const std::string bytes = SomeBytes(3 * 1024 * 1024);
  for (const std::size_t total : {std::size_t{5}, bytes.size()}) {
    bool done = false;
    CBackgroundHashes hashes(true, [&done] { done = true; });
    hashes.Add(bytes.data(), total);
    hashes.Finish();
    EXPECT_TRUE(done) << total;
    CBackgroundHashes failing(true, [] { throw std::runtime_error("beside"); });
    failing.Add(bytes.data(), total);
    EXPECT_THROW(failing.Finish(), std::runtime_error) << total;
  }
}

TEST(BackgroundHash, OneDroppedUnfinishedEndsItsThreads) {
  CBackgroundHashes small(true);
  small.Add("kelvox", 6);
  CBackgroundHashes started(true);
  started.Expect(8 * 1024 * 1024);
  started.Add("kelvox", 6);
}

}  // namespace

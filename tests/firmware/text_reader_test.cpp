#include "firmware/text_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "firmware/sha256.h"
#include "signature/blake2b.h"
#include "tests/firmware/hex_fixture.h"

namespace {

// What the reader must deliver: the text up to the first Ctrl-Z, each CR LF
// read as LF.
std::string TextMode(const std::string& raw) {
  const std::string text = raw.substr(0, raw.find('\x1A'));
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string ReadAllPieces(CTextReader& reader, std::size_t limit) {
  std::string text;
  char piece[CTextReader::MAX_PIECE];
  for (;;) {
    const std::size_t count = reader.ReadPiece(piece, limit);
    if (count == 0) return text;
    EXPECT_LE(count, limit);
    // A piece ends at its first LF.
    const std::size_t lf = std::string(piece, count).find('\n');
    EXPECT_TRUE(lf == std::string::npos || lf == count - 1);
    text.append(piece, count);
  }
}

TEST(TextReader, ReadsLikeTextModeAcrossBufferBoundaries) {
  // Mostly CRs and LFs, so that every kind of pair falls on the boundaries
  // of the reader's 64 KiB chunks, plus a few Ctrl-Z placements.
  std::string noisy;
  std::uint32_t state = 2024;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    const char kinds[] = {'\r', '\n', 'a', '\r', ':'};
    noisy += kinds[(state >> 16) % 5];
  }
  std::string crAtChunkEnd(65535, 'x');
  crAtChunkEnd += "\r\nnext\r\n";
  std::string loneCrAtChunkEnd(65535, 'x');
  loneCrAtChunkEnd += "\ry\n";
  std::string ctrlZAfterCr(65535, 'x');
  ctrlZAfterCr += "\r\x1A\n";
  const std::string cases[] = {
      noisy,        noisy.substr(0, 200000) + "\x1A" + noisy.substr(200000),
      crAtChunkEnd, loneCrAtChunkEnd,
      ctrlZAfterCr, "ends with a CR\r",
      "",           "\x1A",
  };
  for (const std::string& raw : cases) {
    const std::string path = WriteFixture(raw);
    for (std::size_t limit : {1, 254, 994}) {
      CTextReader reader;
      ASSERT_TRUE(reader.Open(path.c_str()));
      EXPECT_EQ(ReadAllPieces(reader, limit), TextMode(raw)) << "limit " << limit << ", size " << raw.size();
      // From the start again, the same text.
      ASSERT_TRUE(reader.SeekStart());
      EXPECT_EQ(ReadAllPieces(reader, limit), TextMode(raw));
      EXPECT_FALSE(reader.HadReadError());
    }
  }
}

// The size taken when the hashing begins chooses only where the hashes run:
// a file rewritten after it, shorter or longer, is hashed as it is read.
TEST(TextReader, TheFileHashesAreOfTheBytesReadWhateverSizeTheFileHadAsTheyBegan) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::uint32_t state = 5;
  for (char& byte : big) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(':' + (state >> 28));
  }
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {big, big},
      {big, "short"},
      {big, big.substr(0, 700 * 1024)},
      {"short", big},
  };
  for (const Case& c : cases) {
    const std::string path = WriteFixture(c.before);
    CTextReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    reader.HashFile({true, false});
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.after;
    EXPECT_EQ(ReadAllPieces(reader, CTextReader::MAX_PIECE), TextMode(c.after));
    reader.FinishPass();
    FileDigests digests;
    ASSERT_TRUE(reader.FinishFile(digests));
    CSha256 sha256;
    sha256.Add(c.after.data(), c.after.size());
    CBlake2b512 blake2b;
    blake2b.Add(c.after.data(), c.after.size());
    const std::string what =
        std::to_string(c.before.size()) + " bytes, then " + std::to_string(c.after.size());
    EXPECT_EQ(digests.size, c.after.size()) << what;
    EXPECT_EQ(digests.sha256, sha256.HexResult()) << what;
    EXPECT_EQ(digests.blake2b, blake2b.Result()) << what;
  }
}

}  // namespace

// The load's one reading gives the file's facts: its size and SHA-256 over
// every byte of the file, as sha256sum has them, and the check range, over
// files longer than the reader's buffer, with CR LF line ends and with a
// Ctrl-Z ending the text before the file ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "firmware/hex_file.h"
#include "firmware/sha256.h"
#include "tests/firmware/hex_fixture.h"
#include "tools/hexgen/hex_generator.h"

namespace {

// The file's SHA-256 as sha256sum computes it, apart from the tool's code.
std::string Sha256Sum(const std::string& path) {
  FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return "";
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line, 64) : "";
}

std::string Generated(std::size_t size, bool crlf) {
  HexGenOptions options;
  options.size = size;
  options.crlf = crlf;
  options.seed = 41;
  GeneratedHex hex;
  std::string error;
  EXPECT_TRUE(GenerateHex(options, hex, &error)) << error;
  return hex.text;
}

TEST(Sha256, GivesTheKnownDigestHoweverTheStreamIsCut) {
  CSha256 whole;
  whole.Add("abc", 3);
  EXPECT_EQ(whole.HexResult(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  CSha256 pieces;
  pieces.Add("a", 1);
  pieces.Add("bc", 2);
  EXPECT_EQ(pieces.HexResult(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FirmwareFactsOfTheLoad, AreTheWholeFilesBytesAndTheValidatedRange) {
  const std::string lf = Generated(160 * 1024, false);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"LF, over several buffers", lf},
      {"CR LF", Generated(96 * 1024, true)},
      // What follows the Ctrl-Z is never flashed, and still the file's.
      {"Ctrl-Z, then more than a buffer of bytes", lf + '\x1A' + std::string(100 * 1024, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFixture(c.text);
    CHexFile file;
    ASSERT_TRUE(file.LoadPath(path.c_str()));
    std::string reason;
    ASSERT_TRUE(file.Validate(&reason)) << reason;
    FirmwareFacts facts;
    ASSERT_TRUE(file.GetValidatedFacts(facts));
    EXPECT_EQ(facts.size, c.text.size());
    EXPECT_EQ(facts.sha256, Sha256Sum(path));
    FirmwareFacts range;
    ASSERT_TRUE(file.GetValidatedRange(range.checkStart, range.checkLength, range.checkCrc));
    EXPECT_EQ(facts.checkStart, range.checkStart);
    EXPECT_EQ(facts.checkLength, range.checkLength);
    EXPECT_EQ(facts.checkCrc, range.checkCrc);
    EXPECT_GT(facts.checkLength, 0u);
  }
}

TEST(FirmwareFactsOfTheLoad, AFileThatIsRefusedHasNone) {
  const std::string path = WriteFixture(Lines({LinearRecord(0x1D00), ":0400000001020304F1", END_RECORD}));
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(path.c_str()));
  ASSERT_FALSE(file.Validate(nullptr));
  FirmwareFacts facts;
  facts.sha256 = "untouched";
  EXPECT_FALSE(file.GetValidatedFacts(facts));
  EXPECT_EQ(facts.sha256, "untouched");
}

}  // namespace

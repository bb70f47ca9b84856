// kelvox-hexgen through its real executable: a value it cannot use is refused,
// never read as some other file's settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct BadValue {
  std::vector<std::string> arguments;
  const char* message;
  int status;  // 64, whether the value is not of the option's form or the generator cannot meet it
};

TEST(HexgenCli, RefusesValuesItCannotUseAndWritesNothing) {
  const std::vector<BadValue> cases = {
      {{"--seed", "abc"}, "bad seed: abc", 64},
      {{"--seed", "12x"}, "bad seed: 12x", 64},
      {{"--seed=-1"}, "bad seed: -1", 64},
      {{"--seed", "-1"}, "option --seed needs a value", 64},  // a value with a dash takes '='
      {{"--size", "abc"}, "bad size: abc", 64},
      {{"--seed", "99999999999999999999999"}, "bad seed: 99999999999999999999999", 64},
      {{"--size", "6M"}, "size must be 1 to", 64},
      {{"--size", "0"}, "size must be 1 to", 64},
      {{"--origin", "1x"}, "bad origin: 1x", 64},
      {{"--origin", "5M", "--size", "1K"}, "origin and size must end within the image area", 64},
      {{"--size", "1K", "--defect", "checksum:99999"}, "defect line 99999 is not in the file", 64},
      {{"--record", "24"}, "bad record size: 24", 64},
      {{"--defect", "checksum:0"}, "bad defect: checksum:0", 64},
  };
  for (const BadValue& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--out", "/nonexistent-dir/never.hex"});
    const ChildResult run = RunChild(KELVOX_HEXGEN_EXE, arguments);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(std::string("kelvox-hexgen: ") + c.message));
    EXPECT_THAT(run.err, HasSubstr("Try 'kelvox-hexgen --help' for more information.\n"));
  }
}

// The data starts where --origin puts it, across the 64 KiB boundary it lies
// below, and the check range says so.
TEST(HexgenCli, OriginPlacesTheFirstDataByte) {
  const std::string hex = ::testing::TempDir() + "kelvox-origin-" + std::to_string(getpid()) + ".hex";
  const ChildResult run =
      RunChild(KELVOX_HEXGEN_EXE, {"--origin", "0xFFF0", "--size", "64", "--no-gaps", "--out", hex});
  unlink(hex.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("check range 0x9D00FFF0 length 0x40 CRC"));
}

// Standard output closed: the summary has nowhere to go, and must not go into
// the file written.
TEST(HexgenCli, AClosedStandardOutputTakesNoOutputFile) {
  const std::string hex = ::testing::TempDir() + "kelvox-closed-" + std::to_string(getpid()) + ".hex";
  const ChildResult run = RunChild(
      "/bin/bash", {"-c", "exec 1>&-; exec \"$0\" \"$@\"", KELVOX_HEXGEN_EXE, "--size", "1K", "--out", hex});
  std::ifstream file(hex);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(hex.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(text.starts_with(":")) << text.substr(0, 80);
  EXPECT_THAT(text, Not(HasSubstr("check range")));
}

// A FIFO would block the write for ever, a directory cannot take it: both
// are refused by what they are, at once.
TEST(HexgenCli, WritesAndReadsOnlyRegularFiles) {
  const std::string dir = ::testing::TempDir();
  const std::string fifo = dir + "kelvox_hexgen_fifo_" + std::to_string(::getpid());
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string hex = dir + "kelvox_hexgen_" + std::to_string(::getpid()) + ".hex";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--size", "1K", "--out", fifo}, "cannot write " + fifo + ": is not a regular file"},
      {{"--size", "1K", "--out", dir}, "cannot write " + dir + ": is a directory"},
      {{"--size", "1K", "--out", hex, "--image", fifo}, "cannot write " + fifo + ": is not a regular file"},
      {{"--image-of", fifo, "--image", hex + ".bin"}, "cannot open " + fifo + ": is not a regular file"},
      {{"--image-of", "/dev/zero", "--image", hex + ".bin"}, "cannot open /dev/zero: is not a regular file"},
  };
  for (const auto& c : cases) {
    const ChildResult run = RunChild(KELVOX_HEXGEN_EXE, c.arguments);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("kelvox-hexgen: " + c.message));
  }
  ::unlink(fifo.c_str());
  ::unlink(hex.c_str());
}

}  // namespace

// kelvox-hexgen through its real executable: a value it cannot use is refused,
// never read as some other file's settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/child_process.h"

namespace {

using ::testing::HasSubstr;

// Runs the generator once for each bad value and expects status 1, an empty standard output and a
// message on standard error that starts with the program's name. Each row holds the option under
// test and the start of its message.
struct BadValue {
  std::vector<std::string> arguments;
  const char* message;
};

TEST(HexgenCli, RefusesValuesItCannotUseAndWritesNothing) {
  const std::vector<BadValue> cases = {
      {{"--seed", "abc"}, "bad seed: abc"},
      {{"--seed", "12x"}, "bad seed: 12x"},
      {{"--seed", "-1"}, "bad seed: -1"},
      {{"--seed", "99999999999999999999999"}, "bad seed: 99999999999999999999999"},
      {{"--size", "6M"}, "size must be 1 to"},
      {{"--record", "24"}, "bad record size: 24"},
      {{"--defect", "checksum:0"}, "bad defect: checksum:0"},
  };
  for (const BadValue& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // The folder does not exist, so a run that accepted the value could not write there either,
    // and its complaint would not be the row's message.
    arguments.insert(arguments.end(), {"--out", "/nonexistent-dir/never.hex"});
    const ChildResult run = RunChild(KELVOX_HEXGEN_EXE, arguments);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(std::string("kelvox-hexgen: ") + c.message));
  }
}

}  // namespace

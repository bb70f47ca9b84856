#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "firmware/hex_file.h"
#include "tests/firmware/hex_fixture.h"

namespace {

// Paths that are not firmware files must be refused at once, by what they
// are: a FIFO would block the open for ever, /dev/zero would be read for ever.
TEST(HexFileKind, OnlyRegularFilesAreOpenedAndOthersAreNamed) {
  const std::string fifo = testing::TempDir() + "kelvox_fw_fifo_" + std::to_string(getpid());
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = WriteFixture(Lines({LinearRecord(0x1D00), DataRecord(0, {1}), END_RECORD}));
  const std::string link = regular + ".link";
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    const char* failure;  // nullptr: opens
  } cases[] = {
      {"regular file", regular, nullptr},
      {"link to a regular file", link, nullptr},
      {"directory", testing::TempDir(), "is a directory"},
      {"FIFO without a writer", fifo, "is not a regular file"},
      {"endless device", "/dev/zero", "is not a regular file"},
      {"missing file", testing::TempDir() + "kelvox_no_such_file.hex", "No such file or directory"},
  };
  for (const auto& c : cases) {
    CHexFile file;
    std::string failure;
    const bool opened = file.LoadPath(c.path.c_str(), &failure);
    if (c.failure == nullptr) {
      EXPECT_TRUE(opened) << c.name << ": " << failure;
      EXPECT_TRUE(file.Validate(nullptr)) << c.name;
    } else {
      EXPECT_FALSE(opened) << c.name;
      EXPECT_EQ(failure, c.failure) << c.name;
      EXPECT_FALSE(file.Rewind()) << c.name;
    }
  }
  ::unlink(fifo.c_str());
  ::unlink(link.c_str());
}

// The progress range is a 32-bit count; a file with more lines is refused
// plainly rather than counted into a negative total. The limit is lowered
// here so that a small file shows it.
TEST(HexFileKind, MoreLinesThanTheLimitAreRefusedAndNeverCountedPastIt) {
  const std::string fiveLines =
      Lines({LinearRecord(0x1D00), DataRecord(0, {1}), DataRecord(1, {2}), DataRecord(2, {3}), END_RECORD});
  const struct {
    std::int32_t limit;
    bool valid;
    std::int32_t lineTotal;
  } cases[] = {
      {5, true, 5},
      {6, true, 5},
      {4, false, 4},
      {1, false, 1},
  };
  for (const auto& c : cases) {
    CHexFile file(c.limit);
    ASSERT_TRUE(file.LoadPath(WriteFixture(fiveLines).c_str()));
    std::string reason;
    EXPECT_EQ(file.Validate(&reason), c.valid) << c.limit;
    if (!c.valid) {
      EXPECT_EQ(reason, "the file has more than " + std::to_string(c.limit) + " lines");
    }
    EXPECT_EQ(file.GetLineTotal(), c.lineTotal) << c.limit;
    // The record index, the progress position, stays within the range.
    ASSERT_TRUE(file.Rewind());
    std::uint8_t record[512];
    while (file.ReadRecord(record, 995) > 0) {
    }
    EXPECT_EQ(file.GetRecordIndex(), c.lineTotal) << c.limit;
  }
}

}  // namespace

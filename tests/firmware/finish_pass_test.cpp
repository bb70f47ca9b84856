#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "firmware/flash_image.h"
#include "firmware/hex_file.h"
#include "protocol/crc16.h"
#include "tests/firmware/hex_fixture.h"

namespace {

const std::string ELA = LinearRecord(0x1D00);
const std::string DATA = DataRecord(0x0000, {0x00, 0x01, 0x02, 0x03});
const std::string DATA2 = DataRecord(0x0010, {0x10, 0x11, 0x12, 0x13});
const std::string TEXT = Lines({ELA, DATA, DATA2, END_RECORD});

// Overwrites part of the file where it lies, as an editor saving in place or
// a build writing into the same file does: same inode, nothing truncated.
void RewriteInPlace(const std::string& path, std::size_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ino_t Inode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

// The write phase: a rewind, then records as the packets take them.
bool AfterWritePhase(CHexFile& file) {
  EXPECT_TRUE(file.Rewind());
  std::uint8_t record[512];
  while (file.ReadRecord(record, 995) > 0) {
  }
  return file.FinishPass();
}

// A packet's worth read, the rest left to FinishPass.
bool AfterFirstRecord(CHexFile& file) {
  EXPECT_TRUE(file.Rewind());
  std::uint8_t record[512];
  EXPECT_GT(file.ReadRecord(record, 995), 0);
  return file.FinishPass();
}

bool AfterImageBuild(CHexFile& file) {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.BuildImage(start, length, crc);
  return file.FinishPass();
}

bool AfterVerifiedImage(CHexFile& file) {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  return file.VerifiedRange(start, length, crc);
}

TEST(FinishPass, TrueOnlyWhenThePassReadExactlyTheValidatedText) {
  // One data byte changed, its checksum with it: still a valid file of the
  // same length, but not the one that was checked.
  const std::string changed = DataRecord(0x0000, {0x00, 0x01, 0x02, 0x04});
  ASSERT_EQ(changed.size(), DATA.size());
  const std::size_t dataAt = TEXT.find(DATA);
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    bool same;
  } changes[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"one data byte rewritten in place", [&](const std::string& p) { RewriteInPlace(p, dataAt, changed); },
       false},
      {"a record appended", [](const std::string& p) { std::ofstream(p, std::ios::app) << DATA2 << "\n"; },
       false},
      {"cut short", [](const std::string& p) { ::truncate(p.c_str(), static_cast<off_t>(TEXT.size() - 1)); },
       false},
  };
  const struct {
    const char* name;
    bool (*pass)(CHexFile&);
  } passes[] = {
      {"write phase", AfterWritePhase},
      {"write phase cut short", AfterFirstRecord},
      {"image build", AfterImageBuild},
      {"verification's image", AfterVerifiedImage},
  };
  for (const auto& c : changes) {
    for (const auto& p : passes) {
      const std::string path = WriteFixture(TEXT);
      const ino_t inode = Inode(path);
      CHexFile file;
      ASSERT_TRUE(file.LoadPath(path.c_str()));
      ASSERT_TRUE(file.Validate(nullptr));
      c.change(path);
      ASSERT_EQ(Inode(path), inode);
      EXPECT_EQ(p.pass(file), c.same) << c.name << ", " << p.name;
      // The next pass sees the file as it now is, too.
      EXPECT_EQ(AfterWritePhase(file), c.same) << c.name << ", " << p.name << ", then a write phase";
    }
  }
}

TEST(FinishPass, FalseWhenNoFilePassedValidation) {
  CHexFile none;
  EXPECT_FALSE(none.FinishPass());

  CHexFile refused;
  ASSERT_TRUE(refused.LoadPath(WriteFixture(Lines({ELA, DATA})).c_str()));
  ASSERT_FALSE(refused.Validate(nullptr));
  EXPECT_FALSE(AfterWritePhase(refused));
  EXPECT_FALSE(AfterImageBuild(refused));
  EXPECT_FALSE(AfterVerifiedImage(refused));
}

// The verification's range and CRC are the file's own, whatever was built
// since: the CRC of the file's image, not of whatever FlashImage holds.
TEST(FinishPass, TheVerifiedRangeIsTheFilesWhateverWasBuiltSince) {
  struct Range {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    bool operator==(const Range&) const = default;
  };
  const std::string path = WriteFixture(TEXT);
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(path.c_str()));
  ASSERT_TRUE(file.Validate(nullptr));
  Range loaded;
  ASSERT_TRUE(file.GetValidatedRange(loaded.start, loaded.length, loaded.crc));
  ASSERT_EQ(loaded.length, 0x14u);
  std::vector<std::uint8_t> expected(0x14, 0xFF);
  for (std::uint8_t i = 0; i < 4; ++i) {
    expected[i] = i;
    expected[0x10 + i] = static_cast<std::uint8_t>(0x10 + i);
  }
  const std::string otherPath = WriteFixture(Lines({ELA, DataRecord(0x0002, {0xAA, 0xBB}), END_RECORD}));
  for (const bool otherBuildFirst : {false, true, false}) {
    SCOPED_TRACE(otherBuildFirst);
    if (otherBuildFirst) {
      CHexFile other;
      ASSERT_TRUE(other.LoadPath(otherPath.c_str()));
    }
    Range verified;
    ASSERT_TRUE(file.VerifiedRange(verified.start, verified.length, verified.crc));
    EXPECT_EQ(verified, loaded);
    EXPECT_EQ(verified.crc, Crc16(expected.data(), static_cast<std::uint32_t>(expected.size())));
  }
}

}  // namespace

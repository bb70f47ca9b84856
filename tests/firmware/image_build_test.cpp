/*
 * Each test feeds Intel HEX text through a CHexFile and checks what BuildImage reports, a start, a
 * length and a CRC, along with the flash bytes it leaves behind. The bytes are read back through
 * FlashImageAt into vectors and compared with hand-written expectations or with the output of the
 * generator and its own decoder. The image is global state shared by the tests, so a test has to
 * run its build before it reads, and a later build replaces what an earlier one defined.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/flash_image.h"
#include "firmware/hex_file.h"
#include "protocol/crc16.h"
#include "tests/firmware/hex_fixture.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/hexgen/hex_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds the three output values of one build. The defaulted comparison lets a test check start,
// length and CRC in a single expectation.
struct Range {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  bool operator==(const Range&) const = default;
};

// Failures are recorded with EXPECT because the ASSERT macros return without a value and so can't
// be used in a function that returns a Range. The file object is gone when this returns; callers
// can still inspect the bytes because the image doesn't belong to it.
Range Build(const std::string& content) {
  CHexFile file;
  EXPECT_TRUE(file.LoadPath(WriteFixture(content).c_str()));
  Range range;
  const std::uint16_t result = file.BuildImage(range.start, range.length, range.crc);
  EXPECT_EQ(result, range.crc);
  return range;
}

// The image as the build defines it, read through FlashImageAt: outside the
// check range, FlashImage itself may keep bytes of earlier builds.
Bytes ImageAt(std::uint32_t address, std::uint32_t length) {
  Bytes bytes(length);
  // FlashImageAt takes an offset from the start of the area. The subtraction is unsigned, so an
  // address below FLASH_IMAGE_BASE would wrap to a huge offset.
  for (std::uint32_t i = 0; i < length; ++i) bytes[i] = FlashImageAt(address - FLASH_IMAGE_BASE + i);
  return bytes;
}

Bytes WholeImage() {
  return ImageAt(FLASH_IMAGE_BASE, FLASH_IMAGE_SIZE);
}

std::uint16_t CrcOf(const Bytes& bytes) {
  return Crc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// A linear record gives the upper 16 address bits, and bit 31 ends up set either way: base 0x1D4F
// with offset 0xFFFC lands at 0x9D4FFFFC, the last four bytes of the area. A record crossing
// either edge is dropped whole, so the straddling cases expect length 0 and not a two-byte range.
TEST(ImageBuild, AddressBasesDecideWhereDataLands) {
  // The two patterns share no byte and contain no 0xFF, so neither can be mistaken for the other
  // or for erased flash.
  const Bytes a = {0xA1, 0xA2, 0xA3, 0xA4};
  const Bytes b = {0xB1, 0xB2, 0xB3, 0xB4};
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::uint32_t start;   // of the range; the first placed record starts here
    std::uint32_t length;  // 0: nothing placed
  } cases[] = {
      {"linear base with bit 31 clear", {LinearRecord(0x1D00), DataRecord(0, a)}, 0x9D000000, 4},
      {"linear base with bit 31 set", {LinearRecord(0x9D00), DataRecord(0, a)}, 0x9D000000, 4},
      {"upper 64 KiB page", {LinearRecord(0x1D4F), DataRecord(0xFFFC, a)}, 0x9D4FFFFC, 4},
      {"boot flash ignored",
       {LinearRecord(0x1FC0), DataRecord(0, b), LinearRecord(0x1D00), DataRecord(0x10, a)},
       0x9D000010,
       4},
      {"0xBD00 is boot flash too", {LinearRecord(0xBD00), DataRecord(0, b)}, FLASH_IMAGE_BASE, 0},
      {"no base before the first address record",
       {DataRecord(0, b), LinearRecord(0x1D00), DataRecord(8, a)},
       0x9D000008,
       4},
      {"start linear address resets the bases",
       {LinearRecord(0x1D00), DataRecord(0, a), HexRecord(5, 0, {0x9D, 0, 0, 0}), DataRecord(0x20, b)},
       0x9D000000,
       4},
      {"segment address resets the linear base",
       {LinearRecord(0x1D00), DataRecord(0, a), HexRecord(2, 0, {0x10, 0x00}), DataRecord(0x20, b)},
       0x9D000000,
       4},
      {"straddling the end of the area", {LinearRecord(0x1D4F), DataRecord(0xFFFE, b)}, FLASH_IMAGE_BASE, 0},
      {"straddling the start of the area",
       {LinearRecord(0x1CFF), DataRecord(0xFFFE, b)},
       FLASH_IMAGE_BASE,
       0},
      {"end of file record mid-file",
       {LinearRecord(0x1D00), END_RECORD, LinearRecord(0x1D00), DataRecord(4, a)},
       0x9D000004,
       4},
      {"a line without a record ends the build",
       {LinearRecord(0x1D00), DataRecord(0, a), "", DataRecord(0x20, b)},
       0x9D000000,
       4},
      {"no records", {END_RECORD}, FLASH_IMAGE_BASE, 0},
  };
  for (const auto& c : cases) {
    const Range range = Build(Lines(c.lines));
    EXPECT_EQ(range.start, c.start) << c.name;
    EXPECT_EQ(range.length, c.length) << c.name;
    if (c.length == 0) {
      EXPECT_EQ(range.crc, 0) << c.name;
    } else {
      EXPECT_EQ(ImageAt(c.start, 4), a) << c.name;
    }
    // The ignored record b left no trace anywhere.
    const Bytes image = WholeImage();
    // The search covers the whole area because a misplaced b could lie outside the reported range.
    EXPECT_EQ(std::search(image.begin(), image.end(), b.begin(), b.end()), image.end()) << c.name;
  }
}

// The start drops to a multiple of 4, but the end grows by its own remainder modulo 4, which is
// not alignment: 0x1235 becomes 0x1236, and 0x1237 becomes 0x123A. The highest end is one past the
// last data byte.
TEST(ImageBuild, RangeStartRoundsDownAndEndAddsItsRemainder) {
  const struct {
    std::uint16_t lowest;
    std::uint32_t highestEnd;  // low 16 bits of the address
    std::uint32_t start;
    std::uint32_t end;
  } cases[] = {
      {0x0006, 0x0013, 0x9D000004, 0x9D000016}, {0x1230, 0x1234, 0x9D001230, 0x9D001234},
      {0x1230, 0x1235, 0x9D001230, 0x9D001236}, {0x1230, 0x1236, 0x9D001230, 0x9D001238},
      {0x1230, 0x1237, 0x9D001230, 0x9D00123A}, {0x0003, 0x0004, 0x9D000000, 0x9D000004},
  };
  for (const auto& c : cases) {
    const Bytes data(c.highestEnd - c.lowest, 0x5A);
    const Range range = Build(Lines({LinearRecord(0x1D00), DataRecord(c.lowest, data), END_RECORD}));
    EXPECT_EQ(range.start, c.start) << std::hex << c.highestEnd;
    EXPECT_EQ(range.start + range.length, c.end) << std::hex << c.highestEnd;
    // What no record wrote counts as erased.
    Bytes expected(c.end - c.start, 0xFF);
    // For the first case the offset is 2, giving two erased bytes, 13 data bytes and three more
    // erased bytes, 18 in all from 0x9D000004 to 0x9D000016.
    std::fill_n(expected.begin() + (0x9D000000 + c.lowest - c.start), data.size(), 0x5A);
    EXPECT_EQ(ImageAt(c.start, range.length), expected);
    EXPECT_EQ(range.crc, CrcOf(expected));
  }
}

TEST(ImageBuild, RangePastTheAreaCountsTheBytesBeyondAsErased) {
  // Highest end 0x9D4FFFFF rounds to 0x9D500002, two bytes past the image.
  const Bytes data(15, 0x11);
  const Range range = Build(Lines({LinearRecord(0x1D4F), DataRecord(0xFFF0, data), END_RECORD}));
  EXPECT_EQ(range.start, 0x9D4FFFF0u);
  EXPECT_EQ(range.length, 0x12u);
  // Three erased bytes follow the 15 data bytes: one is the last byte of the area, the other two
  // lie beyond it, and all three enter the CRC.
  Bytes expected = data;
  expected.resize(0x12, 0xFF);
  EXPECT_EQ(range.crc, CrcOf(expected));
}

// The third record overlaps the first and replaces its bytes 3 and 4, so file order decides, not
// address. The range ends at 0x14, already a multiple of 4, hence length 20.
TEST(ImageBuild, GapsStayErasedAndLaterRecordsWin) {
  const Range range =
      Build(Lines({LinearRecord(0x1D00), DataRecord(0x00, {1, 2, 3, 4, 5, 6, 7, 8}),
                   DataRecord(0x10, {9, 10, 11, 12}), DataRecord(0x02, {0xEE, 0xEE}), END_RECORD}));
  const Bytes expected = {1,    2,    0xEE, 0xEE, 5,    6,    7, 8,  0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 10, 11,   12};
  EXPECT_EQ(range, (Range{0x9D000000, 20, CrcOf(expected)}));
  EXPECT_EQ(ImageAt(0x9D000000, 20), expected);
}

TEST(ImageBuild, SecondBuildGivesTheSameWhateverTheImageHeld) {
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(
      WriteFixture(Lines({LinearRecord(0x1D01), DataRecord(0x0101, {1, 2, 3}), END_RECORD})).c_str()));
  Range first;
  file.BuildImage(first.start, first.length, first.crc);
  // Zeroing the image between the builds makes the second one fail if it relies on erased bytes
  // left by the first.
  std::memset(FlashImage, 0, FLASH_IMAGE_SIZE);
  Range second;
  file.BuildImage(second.start, second.length, second.crc);
  EXPECT_EQ(first, second);
  // Data at 0x9D010101 pulls the start down to 0x9D010100, so one erased byte leads the CRC input.
  // The end, 0x9D010104, needs no rounding.
  EXPECT_EQ(first, (Range{0x9D010100, 4, CrcOf({0xFF, 1, 2, 3})}));
  // This address is far below the range, and it must read as erased even though the memset put a
  // zero there.
  EXPECT_EQ(ImageAt(FLASH_IMAGE_BASE, 1), Bytes{0xFF});
}

TEST(ImageBuild, ShortRecordsPlaceOnlyTheBytesTheyHold) {
  // The byte count claims 16 but the line holds three more bytes; a line
  // too short to have a type places nothing.
  const Range range = Build(Lines({LinearRecord(0x1D00), ":10000000AABBCC", ":02", END_RECORD}));
  EXPECT_EQ(range.start, 0x9D000000u);
  // Three bytes are placed, so the end is 3, and adding its remainder 3 gives 6.
  EXPECT_EQ(range.length, 6u);
  EXPECT_EQ(ImageAt(0x9D000000, 8), (Bytes{0xAA, 0xBB, 0xCC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The generator writes the image it means independently of the reader, and
// decodes files on its own: all three must agree.
TEST(ImageBuild, GeneratedFilesMatchTheGeneratorsImage) {
  struct Case {
    const char* name;
    HexGenOptions options;
  };
  std::vector<Case> cases(4);
  cases[0].name = "whole area in 16-byte records";
  cases[0].options.size = FLASH_IMAGE_SIZE;
  cases[0].options.records = HexGenOptions::Records::Size16;
  cases[1].name = "mixed records, gaps, CR LF, bit 31 set, boot flash";
  cases[1].options.size = 700 * 1024;
  cases[1].options.crlf = true;
  cases[1].options.bit31 = true;
  cases[1].options.bootRecords = true;
  cases[1].options.seed = 7;
  cases[2].name = "32-byte records, odd size";
  // 102403 bytes can't be cut into whole 32-byte records, and the size leaves a remainder of 3
  // modulo 4.
  cases[2].options.size = 100 * 1024 + 3;
  cases[2].options.records = HexGenOptions::Records::Size32;
  cases[2].options.seed = 99;
  cases[3].name = "from just below a 64 KiB boundary, across several";
  cases[3].options.size = 150 * 1024;
  // Starting 37 bytes below 0x30000, a span of 150 KiB passes 0x30000, 0x40000 and 0x50000.
  cases[3].options.origin = 0x30000 - 37;

  for (const Case& c : cases) {
    GeneratedHex hex;
    ASSERT_TRUE(GenerateHex(c.options, hex, nullptr)) << c.name;
    CHexFile file;
    ASSERT_TRUE(file.LoadPath(WriteFixture(hex.text).c_str())) << c.name;
    std::string reason;
    EXPECT_TRUE(file.Validate(&reason)) << c.name << ": " << reason;
    Range range;
    file.BuildImage(range.start, range.length, range.crc);
    const HexCheckRange expected = ComputeCheckRange(hex.image, hex.lowest, hex.highestEnd);
    EXPECT_EQ(range, (Range{expected.start, expected.length, expected.crc})) << c.name;
    // Comparing inside EXPECT_TRUE keeps the contents of both large vectors out of a failure
    // message.
    EXPECT_TRUE(WholeImage() == hex.image) << c.name;

    std::vector<std::uint8_t> decoded;
    ASSERT_TRUE(DecodeHexImage(hex.text, decoded, nullptr)) << c.name;
    EXPECT_TRUE(decoded == hex.image) << c.name;
  }
}

// Once the load has the CRC, the image's pages go back to the system: a run
// holds no image beside the unit's flash. The next build fills it again.
TEST(ImageBuild, TheLoadGivesItsImageBackAndTheNextBuildFillsItAgain) {
  HexGenOptions options;
  options.size = FLASH_IMAGE_SIZE;
  options.records = HexGenOptions::Records::Size16;
  GeneratedHex hex;
  ASSERT_TRUE(GenerateHex(options, hex, nullptr));
  const std::string path = WriteFixture(hex.text);
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(path.c_str()));
  ASSERT_TRUE(file.Validate(nullptr));
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident(FLASH_IMAGE_SIZE / static_cast<std::size_t>(page));
  // mincore needs a page-aligned address and fills one byte per page, its low bit telling whether
  // the page is in memory. It fails on unmapped addresses, so success also shows that the mapping
  // itself survives the load. The check must precede BuildImage, which fills the pages again.
  ASSERT_EQ(::mincore(FlashImage, FLASH_IMAGE_SIZE, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }), 0)
      << "pages of the image kept after the load";
  Range range;
  file.BuildImage(range.start, range.length, range.crc);
  EXPECT_TRUE(WholeImage() == hex.image);
}

TEST(ImageBuild, BundledSampleIsValidAndMatchesAnIndependentDecoding) {
  const std::string path = KELVOX_SAMPLE_HEX;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> decoded;
  ASSERT_TRUE(DecodeHexImage(text, decoded, nullptr));

  CHexFile file;
  ASSERT_TRUE(file.LoadPath(path.c_str()));
  std::string reason;
  EXPECT_TRUE(file.Validate(&reason)) << reason;
  Range range;
  file.BuildImage(range.start, range.length, range.crc);
  // These values are tied to the bundled sample and must change with it. The length is not a
  // multiple of 4 because of the end rule: a highest end at offset 0x2E38B or 0x2E38D would give
  // 0x2E38E.
  EXPECT_EQ(range, (Range{0x9D000000, 0x2E38E, 0xDB00}));
  EXPECT_TRUE(WholeImage() == decoded);
}

}  // namespace

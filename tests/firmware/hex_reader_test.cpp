/*
 * Pins down how CHexFile splits a text into lines and decodes them into bytes. The tests put small
 * texts on disk, load them, rewind and read line by line, then compare the bytes, the line total
 * and the record index. Rewind has to come before the first ReadRecord, because loading has
 * already run through the file. ReadAll and ReadFirst wrap that sequence.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "firmware/hex_file.h"
#include "tests/firmware/hex_fixture.h"
#include "tools/hexgen/hex_generator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every ReadRecord result until the line total is used up, and one more.
std::vector<Bytes> ReadAll(CHexFile& file, int maximum = 995) {
  std::vector<Bytes> records;
  EXPECT_TRUE(file.Rewind());
  std::uint8_t buffer[1000];
  // A count of 0 cannot end this loop, since blank lines, notes and a lone colon return it too.
  // The line total bounds it instead, and the extra read shows that nothing follows the last line.
  for (int i = 0; i <= file.GetLineTotal(); ++i) {
    // The maximum bounds characters, not bytes: 995 lets 994 through, a colon and at most 496
    // pairs, which the buffer holds.
    const std::uint16_t count = file.ReadRecord(buffer, maximum);
    records.emplace_back(buffer, buffer + count);
  }
  return records;
}

Bytes ReadFirst(const std::string& content, int maximum = 995) {
  CHexFile file;
  EXPECT_TRUE(file.LoadPath(WriteFixture(content).c_str()));
  EXPECT_TRUE(file.Rewind());
  std::uint8_t buffer[1000];
  const std::uint16_t count = file.ReadRecord(buffer, maximum);
  return Bytes(buffer, buffer + count);
}

// LF takes up a place in the piece, and CR LF counts as that single LF. So 253 characters and LF
// fill a piece exactly, while 254 and LF make 255 characters and leave a second piece with nothing
// but the LF.
TEST(HexReader, LineTotalCountsPiecesOf254Characters) {
  const std::string line253(253, 'x');
  const struct {
    const char* name;
    std::string content;
    int total;
  } cases[] = {
      {"empty file", "", 0},
      {"one line with its end", ":00000001FF\n", 1},
      {"one line without its end", ":00000001FF", 1},
      {"empty lines", "\n\n", 2},
      {"253 characters and LF fit one piece", line253 + "\n", 1},
      {"254 characters and LF take two", line253 + "x\n", 2},
      {"300 characters and LF take two", std::string(300, 'x') + "\n", 2},
      {"508 characters without an end take two", std::string(508, 'x'), 2},
      {"CR LF is one line end", line253 + "\r\n" + "a\r\n", 2},
      {"a lone CR is a character", line253 + "\r\n" + "\r\r\n", 2},
      {"Ctrl-Z ends the file",
       "a\nb\x1A"
       "c\nd\n",
       2},
      {"Ctrl-Z at the start", "\x1A:00000001FF\n", 0},
  };
  for (const auto& c : cases) {
    CHexFile file;
    ASSERT_TRUE(file.LoadPath(WriteFixture(c.content).c_str())) << c.name;
    EXPECT_EQ(file.GetLineTotal(), c.total) << c.name;
    EXPECT_EQ(file.GetRecordIndex(), 0) << c.name;
  }
}

// After the colon the characters are taken two at a time, and a pair gives the value of its
// leading digits, or 0 if it begins with none. In ":123\n" the second pair is '3' and LF, which
// gives 0x03; without the LF the '3' has no partner and is dropped. Checksums are not judged here.
TEST(HexReader, DecodesPairsAsPercentXDoes) {
  const struct {
    const char* name;
    std::string line;
    Bytes bytes;
  } cases[] = {
      {"data record",
       ":10000000000102030405060708090A0B0C0D0E0F78\n",
       {0x10, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x78}},
      {"data record at the end of the file",
       ":10000000000102030405060708090A0B0C0D0E0F78",
       {0x10, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x78}},
      {"end of file record", ":00000001FF\n", {0x00, 0x00, 0x00, 0x01, 0xFF}},
      {"lower case", ":0aBcdEfF\n", {0x0A, 0xBC, 0xDE, 0xFF}},
      {"wrong checksum passes unchanged", ":00000001FE\n", {0x00, 0x00, 0x00, 0x01, 0xFE}},
      {"odd digit with the line end", ":123\n", {0x12, 0x03}},
      {"odd digit at the end of the file", ":123", {0x12}},
      {"digit then non-digit", ":1G2 \n", {0x01, 0x02}},
      {"first character not a digit", ":G1 2\n", {0x00, 0x00}},
      {"embedded NUL ends the line's pairs",
       std::string(":12\0"
                   "34\n",
                   6),
       {0x12}},
      {"lone CR stays a character", ":1\r2\n", {0x01, 0x02}},
      {"CR LF reads as LF", ":123\r\n", {0x12, 0x03}},
      {"lone colon", ":\n", {}},
      {"not a record", "10000000\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFirst(c.line), c.bytes) << c.name;
}

// The lone colon counts although it yields no bytes, so the index reaches 3 while only two reads
// return data. The sixth, empty entry is the read past the last line.
TEST(HexReader, RecordIndexCountsLinesThatBeginWithColon) {
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(WriteFixture(":00000001FF\n\nnote\n:\n:00000001FF").c_str()));
  EXPECT_EQ(file.GetLineTotal(), 5);
  const std::vector<Bytes> records = ReadAll(file);
  const Bytes end = {0, 0, 0, 1, 0xFF};
  EXPECT_EQ(records, (std::vector<Bytes>{end, {}, {}, {}, end, {}}));
  EXPECT_EQ(file.GetRecordIndex(), 3);
}

TEST(HexReader, LineEndsAndFinalLineEndDoNotChangeTheRecords) {
  const std::string body = Lines({LinearRecord(0x1D00), DataRecord(0, {1, 2, 3}), "", DataRecord(0x10, {4})});
  std::string crlf;
  // The blank line inside the body is converted as well, so the CR LF variant has an empty line to
  // get through too.
  for (char c : body + END_RECORD + "\n") crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string variants[] = {body + END_RECORD, body + END_RECORD + "\n", body + END_RECORD + "\n\x1A",
                                  crlf};
  CHexFile reference;
  ASSERT_TRUE(reference.LoadPath(WriteFixture(variants[0]).c_str()));
  const std::vector<Bytes> expected = ReadAll(reference);
  for (const std::string& text : variants) {
    CHexFile file;
    ASSERT_TRUE(file.LoadPath(WriteFixture(text).c_str()));
    EXPECT_EQ(file.GetLineTotal(), reference.GetLineTotal());
    EXPECT_EQ(ReadAll(file), expected);
    // Five lines, of which the blank one does not begin with a colon.
    EXPECT_EQ(file.GetRecordIndex(), 4);
  }
}

TEST(HexReader, CrLfFileReadsLikeLfFileAcrossReadBuffers) {
  // Large enough that CR LF pairs fall on the reader's buffer boundaries.
  HexGenOptions options;
  options.size = 96 * 1024;
  options.records = HexGenOptions::Records::Mixed;
  GeneratedHex lf;
  GeneratedHex crlf;
  ASSERT_TRUE(GenerateHex(options, lf, nullptr));
  options.crlf = true;
  ASSERT_TRUE(GenerateHex(options, crlf, nullptr));
  CHexFile lfFile;
  CHexFile crlfFile;
  ASSERT_TRUE(lfFile.LoadPath(WriteFixture(lf.text).c_str()));
  ASSERT_TRUE(crlfFile.LoadPath(WriteFixture(crlf.text).c_str()));
  // Checked against the generator's own count, so an error shared by both loads would still show.
  EXPECT_EQ(crlfFile.GetLineTotal(), lf.lines);
  EXPECT_EQ(ReadAll(crlfFile), ReadAll(lfFile));
}

TEST(HexReader, ReadStopsAtMaximumMinusOneCharacters) {
  // 122 data bytes: 255 characters and the LF.
  const std::string longRecord = DataRecord(0, Bytes(122, 0xAB));
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(WriteFixture(Lines({longRecord, END_RECORD})).c_str()));
  // The long record takes two pieces, 254 characters and then 2, and the End Of File record takes
  // the third.
  EXPECT_EQ(file.GetLineTotal(), 3);
  ASSERT_TRUE(file.Rewind());
  std::uint8_t buffer[256];
  // A maximum of 255 takes 254 characters: the colon and 253 digits. They make 126 pairs, the 4
  // header bytes and 122 data bytes, and the first checksum digit is left without a partner.
  EXPECT_EQ(file.ReadRecord(buffer, 255), 126);  // the checksum is cut off
  EXPECT_EQ(buffer[0], 122);
  EXPECT_EQ(buffer[125], 0xAB);
  EXPECT_EQ(file.ReadRecord(buffer, 255), 0);  // its last digit and LF
  EXPECT_EQ(file.ReadRecord(buffer, 255), 5);
  // The remainder of the long line did not begin with a colon, so it was not counted as a record.
  EXPECT_EQ(file.GetRecordIndex(), 2);
  // The write phase's maximum takes the whole line.
  ASSERT_TRUE(file.Rewind());
  EXPECT_EQ(file.ReadRecord(buffer, 995), 127);
}

TEST(HexReader, RewindNeedsALoadedFile) {
  CHexFile file;
  EXPECT_FALSE(file.Rewind());
  // A failed load must leave no file behind that Rewind would accept.
  EXPECT_FALSE(file.LoadPath((testing::TempDir() + "kelvox_no_such_file.hex").c_str()));
  EXPECT_FALSE(file.Rewind());

  ASSERT_TRUE(file.LoadPath(WriteFixture(Lines({END_RECORD, DataRecord(0, {7})})).c_str()));
  std::uint8_t buffer[256];
  EXPECT_EQ(file.ReadRecord(buffer, 255), 0);  // Load leaves it at the end
  ASSERT_TRUE(file.Rewind());
  EXPECT_EQ(file.ReadRecord(buffer, 255), 5);
  EXPECT_EQ(file.GetRecordIndex(), 1);
}

// Loading does not judge the content: an empty file opens here, and it is Validate that refuses
// it.
TEST(HexReader, EmptyFileLoadsWithNoRecords) {
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(WriteFixture("").c_str()));
  EXPECT_EQ(file.GetLineTotal(), 0);
  ASSERT_TRUE(file.Rewind());
  std::uint8_t buffer[256];
  EXPECT_EQ(file.ReadRecord(buffer, 255), 0);
  EXPECT_EQ(file.GetRecordIndex(), 0);
}

// Load appends HEX_FILE_NAME straight to the directory text, so the caller has to supply the final
// slash.
TEST(HexReader, LoadJoinsDirectoryAndFileNameWithoutSeparator) {
  const std::string directory = testing::TempDir() + "kelvox_fw_dir_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string path = directory + "/" + HEX_FILE_NAME;
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(":00000001FF\n", out);
    // Closed before the loads below, since the text may sit in the stream's buffer until then.
    std::fclose(out);
  }
  CHexFile withoutSeparator;
  // Without the slash the two names run together into one that lies beside the directory, where no
  // such file exists.
  EXPECT_FALSE(withoutSeparator.Load(directory.c_str()));
  CHexFile file;
  EXPECT_TRUE(file.Load((directory + "/").c_str()));
  EXPECT_EQ(file.GetLineTotal(), 1);
  // The file goes first, because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(directory.c_str());
}

}  // namespace

/*
 * Checks which Intel HEX texts the firmware reader accepts, and the exact reason it gives for
 * refusing the others. Each text is written to a fixture file, opened with LoadPath, which
 * succeeds even for a faulty text, and then judged by Validate. Hand-written records cover the
 * single rules, and generated files cover defects deep inside a longer text. The remaining tests
 * pin what Validate leaves behind: a reader that can be rewound, a line total, and little read
 * beyond the first fault.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/hex_file.h"
#include "tests/firmware/hex_fixture.h"
#include "tools/hexgen/hex_generator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Upper half 0x1D00 puts the records after it in the image area, which the messages give as
// 0x9D000000-0x9D4FFFFF. The cases use 0x1FC0 and 0x0000 for data outside it.
const std::string ELA = LinearRecord(0x1D00);
const std::string DATA = DataRecord(0x0000, {0x00, 0x01, 0x02, 0x03});
// Its checksum is the 0xC0 that a case below expects: 0x10 + 0x00 + 0x10 + 0x00 + 16 * 0x42 =
// 0x440, and the low byte 0x40 negated is 0xC0.
const std::string DATA2 = DataRecord(0x0010, Bytes(16, 0x42));

std::string WithChecksum(std::string line, const char* checksum) {
  // The checksum is the last two characters, so line must come without its line end.
  line.replace(line.size() - 2, 2, checksum);
  return line;
}

std::string ToCrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Reasons are compared whole, so a change to a message's wording must be made here too. Lines and
// columns count from 1, the colon being column 1: in ":04000000000G0203F7" the G is the 13th
// character. A record cut to 20 characters has 19 digits after its colon, hence the odd number.
TEST(HexValidation, RefusesWhatWouldFlashWrongAndSaysWhere) {
  const std::string good = Lines({ELA, DATA, DATA2, END_RECORD});
  const struct {
    const char* name;
    std::string content;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"well-formed", good, nullptr},
      {"CR LF line ends", ToCrLf(good), nullptr},
      {"no final line end", Lines({ELA, DATA, DATA2}) + END_RECORD, nullptr},
      {"blank lines after the last record", good + "\n \t\n\r\n", nullptr},
      {"anything after a Ctrl-Z", good + "\x1Agarbage\n", nullptr},
      {"data after the End Of File record", Lines({ELA, DATA, END_RECORD, DATA2}), nullptr},
      {"records outside the image area too",
       Lines({LinearRecord(0x1FC0), DATA, LinearRecord(0x0000), DATA2, ELA, DATA, END_RECORD}), nullptr},
      {"121 data bytes", Lines({ELA, DataRecord(0, Bytes(121, 0x77)), END_RECORD}), nullptr},
      {"lower case digits", Lines({":020000041d00dd", DATA, END_RECORD}), nullptr},

      {"wrong checksum", Lines({ELA, DATA, WithChecksum(DATA2, "00"), END_RECORD}),
       "line 3: checksum mismatch (expected 0xC0)"},
      {"wrong checksum of an address record", Lines({WithChecksum(ELA, "DE"), DATA, END_RECORD}),
       "line 1: checksum mismatch (expected 0xDD)"},
      {"cut before the End Of File record", Lines({ELA, DATA, DATA2}),
       "line 3: file ends without an End Of File record"},
      {"cut inside a record", Lines({ELA, DATA}) + DATA2.substr(0, 20), "line 3: odd number of hex digits"},
      {"Ctrl-Z before the End Of File record", Lines({ELA, DATA}) + "\x1A" + Lines({DATA2, END_RECORD}),
       "line 2: file ends without an End Of File record"},
      {"byte count too high", Lines({ELA, ":0500000000010203F5", END_RECORD}),
       "line 2: byte count 0x05 does not match the data (4 bytes)"},
      {"address record of 3 bytes", Lines({HexRecord(4, 0, {0x1D, 0x00, 0x00}), DATA, END_RECORD}),
       "line 1: Extended Linear Address record must have 2 data bytes, not 3"},
      {"End Of File record with data", Lines({ELA, DATA, HexRecord(1, 0, {0})}),
       "line 3: End Of File record must have 0 data bytes, not 1"},
      {"unknown type", Lines({ELA, DATA, HexRecord(6, 0, {}), END_RECORD}),
       "line 3: unknown record type 0x06"},
      {"non-hex character", Lines({ELA, ":04000000000G0203F7", END_RECORD}),
       "line 2: 'G' at column 13 is not a hex digit"},
      {"space inside a record", Lines({ELA, ":04000000 00010203F6", END_RECORD}),
       "line 2: character 0x20 at column 10 is not a hex digit"},
      {"stray CR in a record", Lines({ELA, DATA + "\r\r", END_RECORD}),
       "line 2: character 0x0D at column 20 is not a hex digit"},
      {"122 data bytes", Lines({ELA, DATA, DataRecord(0x100, Bytes(122, 0x77)), END_RECORD}),
       "line 3: record too long (more than 121 data bytes)"},
      {"lone colon", Lines({ELA, ":", DATA, END_RECORD}), "line 2: record too short"},
      {"trailing garbage", good + "\nmore text\n", "line 6: not a record (does not start with ':')"},
      {"text before the records", "firmware 1.10\n" + good, "line 1: not a record (does not start with ':')"},
      {"blank line between records", Lines({ELA, DATA, "", DATA2, END_RECORD}),
       "line 3: blank line between records"},
      {"no data in the image area", Lines({DATA, LinearRecord(0x1FC0), DATA2, END_RECORD}),
       "no data record lies in the image area 0x9D000000-0x9D4FFFFF"},
      {"empty data records only", Lines({ELA, DataRecord(0, {}), END_RECORD}),
       "no data record lies in the image area 0x9D000000-0x9D4FFFFF"},
      {"empty file", "", "the file is empty"},
      {"CR alone ends the lines", ELA + "\r" + DATA + "\r" + END_RECORD + "\r",
       "line 1: line ends with CR alone; use LF or CR LF line ends"},
      {"CR alone ends the last line", Lines({ELA, DATA}) + END_RECORD + "\r",
       "line 3: line ends with CR alone; use LF or CR LF line ends"},
      {"Ctrl-Z inside a record",
       Lines({ELA}) + DATA.substr(0, 9) + "\x1A" + DATA.substr(9) + "\n" + END_RECORD,
       "line 2: Ctrl-Z (end-of-file mark) inside a record"},
      {"Ctrl-Z right after the last record", Lines({ELA, DATA}) + END_RECORD + "\x1A", nullptr},
  };
  for (const auto& c : cases) {
    CHexFile file;
    ASSERT_TRUE(file.LoadPath(WriteFixture(c.content).c_str())) << c.name;
    std::string reason;
    const bool accepted = file.Validate(&reason);
    if (c.reason == nullptr) {
      EXPECT_TRUE(accepted) << c.name << ": " << reason;
    } else {
      EXPECT_FALSE(accepted) << c.name;
      EXPECT_EQ(reason, c.reason) << c.name;
    }
  }
}

TEST(HexValidation, LeavesTheReaderAsLoadLeftIt) {
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(WriteFixture(Lines({ELA, DATA, DATA2, END_RECORD})).c_str()));
  ASSERT_TRUE(file.Validate(nullptr));
  EXPECT_EQ(file.GetLineTotal(), 4);
  EXPECT_EQ(file.GetRecordIndex(), 0);
  ASSERT_TRUE(file.Rewind());
  std::uint8_t buffer[256];
  // The first record read after the rewind is the address record, as bytes: 02 00 00 04 1D 00 DD.
  // That makes 7, checksum included, and the type, 4, is at index 3.
  EXPECT_EQ(file.ReadRecord(buffer, 995), 7);
  EXPECT_EQ(buffer[3], 4);

  CHexFile none;
  std::string reason;
  EXPECT_FALSE(none.Validate(&reason));
  EXPECT_EQ(reason, "no firmware file is open");
}

TEST(HexValidation, GeneratedDefectsAreRefusedAtTheirLine) {
  const struct {
    HexGenOptions::Defect defect;
    const char* what;
  } cases[] = {
      {HexGenOptions::Defect::Checksum, "checksum mismatch"},
      {HexGenOptions::Defect::Truncate, "file ends without an End Of File record"},
  };
  for (const auto& c : cases) {
    HexGenOptions options;
    options.size = 64 * 1024;
    options.crlf = true;
    options.defect = c.defect;
    GeneratedHex hex;
    ASSERT_TRUE(GenerateHex(options, hex, nullptr));
    CHexFile file;
    ASSERT_TRUE(file.LoadPath(WriteFixture(hex.text).c_str()));
    std::string reason;
    EXPECT_FALSE(file.Validate(&reason));
    // A cut file is found at its last line, the one before the cut.
    const int line = c.defect == HexGenOptions::Defect::Truncate ? hex.defectLine - 1 : hex.defectLine;
    // rfind from position 0 matches only at the start, so this compares a prefix. The rest of a
    // checksum message depends on the generated data and is left open.
    EXPECT_EQ(reason.rfind("line " + std::to_string(line) + ": " + c.what, 0), 0u) << reason;
  }
}

// The bytes this process has read so far, as the kernel counts them.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // Each line is a name with its colon and a number. rchar counts bytes returned by read calls,
  // even those served from the page cache, so a cached file cannot hide reading.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// The first fault is the verdict: a 4 GiB file of NUL bytes (sparse, so the
// test writes nothing) is refused after its first piece, not once every
// byte of it was read; the line total is counted on when asked for.
TEST(HexValidation, StopsReadingAtTheFirstFault) {
  const std::string path = WriteFixture("");
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{4} << 30), 0);
  const std::string small = WriteFixture(":00000001FF\nnote\n" + std::string(300, 'x') + "\n\n");
  // Taken before LoadPath, so that whatever opening the file reads is counted as well.
  const std::uint64_t before = BytesRead();
  CHexFile file;
  ASSERT_TRUE(file.LoadPath(path.c_str()));
  std::string reason;
  EXPECT_FALSE(file.Validate(&reason));
  EXPECT_EQ(reason, "line 1: not a record (does not start with ':')");
  EXPECT_LT(BytesRead() - before, std::uint64_t{1} << 20) << "the file was read past its fault";
  ::truncate(path.c_str(), 0);

  CHexFile counted;
  ASSERT_TRUE(counted.LoadPath(small.c_str()));
  EXPECT_FALSE(counted.Validate(&reason));
  EXPECT_EQ(reason, "line 2: not a record (does not start with ':')");
  EXPECT_EQ(counted.GetLineTotal(), 5);
}

}  // namespace

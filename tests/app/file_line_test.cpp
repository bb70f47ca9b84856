// The log's line that names the firmware file: its name without the folders,
// its two sizes, each named (the file, and the image the unit is written and
// checked over), in bytes below 1 KiB, in whole KiB below 1 MiB and in MiB
// from there, and its check CRC.
#include <gtest/gtest.h>

#include "app/file_line.h"

namespace {

struct FileLineCase {
  const char* path;
  std::uint64_t fileBytes;
  std::uint64_t imageBytes;
  std::uint16_t crc;
  const char* line;
};

TEST(FileLine, NamesTheFileItsTwoSizesAndItsCheckCrc) {
  const FileLineCase cases[] = {
      {"/usr/bin/Kelvox_Ver110_Main.hex", 267264, 151234, 0x7314,
       "File: Kelvox_Ver110_Main.hex, 261 KiB file, 148 KiB image, CRC 0x7314"},
      {"Kelvox_Ver110_Main.hex", 332919, 189326, 0xDB00,
       "File: Kelvox_Ver110_Main.hex, 325 KiB file, 185 KiB image, CRC 0xDB00"},
      {"./a.hex", 0, 0, 0, "File: a.hex, 0 bytes file, 0 bytes image, CRC 0x0000"},
      {"/x/a.hex", 1023, 300, 0x00AB, "File: a.hex, 1023 bytes file, 300 bytes image, CRC 0x00AB"},
      {"/x/a.hex", 1024, 1024, 0xFFFF, "File: a.hex, 1 KiB file, 1 KiB image, CRC 0xFFFF"},
      // Halves round up.
      {"/x/a.hex", 1535, 1536, 1, "File: a.hex, 1 KiB file, 2 KiB image, CRC 0x0001"},
      {"/x/a.hex", 1048063, 1048064, 1, "File: a.hex, 1023 KiB file, 1024 KiB image, CRC 0x0001"},
      {"/x/with space.hex", 14ull * 1024 * 1024, 5ull * 1024 * 1024, 0x1234,
       "File: with space.hex, 14.0 MiB file, 5.0 MiB image, CRC 0x1234"},
  };
  for (const FileLineCase& c : cases) {
    EXPECT_EQ(FileLine(c.path, c.fileBytes, c.imageBytes, c.crc), c.line) << c.path << " " << c.fileBytes;
  }
}

}  // namespace

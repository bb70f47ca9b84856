// The log's line that names the firmware file: its name without the folders,
// its size in bytes below 1 KiB and in whole KiB from there, its check CRC.
#include <gtest/gtest.h>

#include "app/file_line.h"

namespace {

struct FileLineCase {
  const char* path;
  std::uint64_t bytes;
  std::uint16_t crc;
  const char* line;
};

TEST(FileLine, NamesTheFileItsSizeAndItsCheckCrc) {
  const FileLineCase cases[] = {
      {"/usr/bin/Kelvox_Ver110_Main.hex", 267264, 0x7314,
       "File: Kelvox_Ver110_Main.hex, 261 KiB, CRC 0x7314"},
      {"Kelvox_Ver110_Main.hex", 332919, 0xDB00, "File: Kelvox_Ver110_Main.hex, 325 KiB, CRC 0xDB00"},
      {"./a.hex", 0, 0, "File: a.hex, 0 bytes, CRC 0x0000"},
      {"/x/a.hex", 1023, 0x00AB, "File: a.hex, 1023 bytes, CRC 0x00AB"},
      {"/x/a.hex", 1024, 0xFFFF, "File: a.hex, 1 KiB, CRC 0xFFFF"},
      // Halves round up.
      {"/x/a.hex", 1535, 1, "File: a.hex, 1 KiB, CRC 0x0001"},
      {"/x/a.hex", 1536, 1, "File: a.hex, 2 KiB, CRC 0x0001"},
      {"/x/with space.hex", 14ull * 1024 * 1024, 0x1234, "File: with space.hex, 14336 KiB, CRC 0x1234"},
  };
  for (const FileLineCase& c : cases) {
    EXPECT_EQ(FileLine(c.path, c.bytes, c.crc), c.line) << c.path << " " << c.bytes;
  }
}

}  // namespace

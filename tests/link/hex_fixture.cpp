/*
 * Builds Intel HEX text record by record and, beside it, the flash contents that text stands for.
 * Linear sets the upper address half that later Data calls add to, so it has to come before the
 * data it applies to; both, like End, go through Record, which adds the checksum and appends the
 * line. RecordsOfText and ExpectedFlashOf work the other way, from finished text back to record
 * bytes and flash, and share no state with the builder.
 */
#include "hex_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

HexFixture& HexFixture::Linear(std::uint16_t upper) {
  m_linearBase = static_cast<std::uint32_t>(upper) << 16;
  Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
  return *this;
}

HexFixture& HexFixture::Data(std::uint16_t offset, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // With an upper half of 0x1D00 and offset 0x10, the first byte is expected at 0x9D000010. The
    // sum is 32 bits wide, so data running past offset 0xFFFF is expected in the next 64 KiB
    // instead of wrapping.
    m_expected[(m_linearBase + offset + static_cast<std::uint32_t>(i)) | 0x80000000u] = bytes[i];
  }
  Record(0, offset, bytes);
  return *this;
}

// Changes neither the expected flash nor the record count, so a record written by hand here is
// missing from both.
HexFixture& HexFixture::Line(const std::string& text) {
  m_text += text + "\n";
  return *this;
}

HexFixture& HexFixture::End() {
  Record(1, 0, {});
  return *this;
}

// The length goes into a single byte, so a record can carry at most 255 data bytes.
void HexFixture::Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(bytes.size()),
                                      static_cast<std::uint8_t>(address >> 8),
                                      static_cast<std::uint8_t>(address), type};
  record.insert(record.end(), bytes.begin(), bytes.end());
  unsigned sum = 0;
  for (const std::uint8_t b : record) {
    sum += b;
  }
  // The checksum makes all bytes of the record add up to 0 modulo 256: the end record 00 00 00 01
  // sums to 1, gets FF and becomes :00000001FF.
  record.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  char pair[3];
  for (const std::uint8_t b : record) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  Line(line);
  ++m_records;
}

namespace {

// The files written by this process, removed when it ends.
struct WrittenFiles {
  ~WrittenFiles() {
    for (const std::string& path : paths) {
      std::remove(path.c_str());
    }
  }
  std::vector<std::string> paths;
};
WrittenFiles g_written;

}  // namespace

std::string HexFixture::WriteFile(const std::string& name) const {
  // Per process, so that suites running side by side never share a file.
  std::string path = ::testing::TempDir() + "link_" + std::to_string(::getpid()) + "_" + name;
  // The temporary stream closes at the end of this statement, so the text is written out before a
  // caller opens the path.
  std::ofstream(path, std::ios::binary) << m_text;
  g_written.paths.push_back(path);
  return path;
}

std::vector<std::vector<std::uint8_t>> RecordsOfText(const std::string& hexText) {
  std::vector<std::vector<std::uint8_t>> records;
  std::istringstream lines(hexText);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != ':') {
      continue;
    }
    std::vector<std::uint8_t> record;
    // Starts behind the colon and takes whole digit pairs; the checksum stays in as the record's
    // last byte and is not verified.
    for (std::size_t i = 1; i + 1 < line.size() && line[i] != '\r'; i += 2) {
      record.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    records.push_back(record);
  }
  return records;
}

std::map<std::uint32_t, std::uint8_t> ExpectedFlashOf(const std::string& hexText) {
  std::map<std::uint32_t, std::uint8_t> flash;
  std::uint32_t base = 0;
  for (const auto& record : RecordsOfText(hexText)) {
    const std::uint8_t type = record.at(3);
    const std::uint32_t offset = (record.at(1) << 8) | record.at(2);
    if (type == 0) {
      for (std::size_t i = 0; i < record[0]; ++i) {
        flash[(base + offset + static_cast<std::uint32_t>(i)) | 0x80000000u] = record.at(4 + i);
      }
    } else if (type == 2) {
      base = static_cast<std::uint32_t>((record.at(4) << 8) | record.at(5)) << 8;
    } else if (type == 4) {
      base = static_cast<std::uint32_t>((record.at(4) << 8) | record.at(5)) << 16;
    } else {
      base = 0;
    }
  }
  return flash;
}

HexFixture SmallFirmware(int dataRecords, std::size_t bytesPerRecord) {
  HexFixture hex;
  hex.Linear(0x1D00);
  for (int r = 0; r < dataRecords; ++r) {
    std::vector<std::uint8_t> bytes(bytesPerRecord);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Record 0 begins 1, 14, 27 and record 1 begins 8, 21, 34, so swapped or shifted records
      // show up in the flash.
      bytes[i] = static_cast<std::uint8_t>(r * 7 + i * 13 + 1);
    }
    hex.Data(static_cast<std::uint16_t>(r * bytesPerRecord), bytes);
  }
  hex.End();
  return hex;
}

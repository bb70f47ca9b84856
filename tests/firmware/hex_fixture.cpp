/*
 * Builds the texts the tests feed to the reader and puts them on disk. LinearRecord and DataRecord
 * go through HexRecord, Lines joins the results, and WriteFixture stores a text under a fresh
 * name. s_fixtures keeps the paths until the process ends, when its destructor deletes the files.
 */
#include "tests/firmware/hex_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  // Brings the byte sum to 0 modulo 256: LinearRecord(0x1D00) sums to 0x23 and gets 0xDD. A sum
  // ending in 0x00 gives 0x100, which the cast cuts to 0x00.
  bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line;
}

std::string LinearRecord(std::uint16_t upper) {
  return HexRecord(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

std::string DataRecord(std::uint16_t address, const std::vector<std::uint8_t>& data) {
  return HexRecord(0, address, data);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

namespace {
// Removes the fixtures when the test process ends.
struct FixtureFiles {
  std::vector<std::string> paths;
  ~FixtureFiles() {
    for (const std::string& path : paths) std::remove(path.c_str());
  }
};
FixtureFiles s_fixtures;
}  // namespace

std::string WriteFixture(const std::string& content) {
  std::string path = testing::TempDir() + "kelvox_fw_" + std::to_string(getpid()) + "_" +
                     std::to_string(s_fixtures.paths.size()) + ".hex";
  // The temporary stream closes with this statement, so the text is written out before the path is
  // returned. Binary mode keeps line ends as given.
  std::ofstream(path, std::ios::binary) << content;
  s_fixtures.paths.push_back(path);
  return path;
}

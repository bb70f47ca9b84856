// A firmware file rewritten in place while the update runs: what reaches
// the unit is then not what was checked, so the run must not end in
// "Update Success", whichever pass over the file met the change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "emulator/virtual_unit.h"
#include "tests/app/updater_harness.h"

namespace {

// The last data record of the text with its first data byte changed and its
// checksum mended: a valid file of the same length, different content.
std::string WithLastDataRecordChanged(const std::string& text) {
  std::size_t at = text.rfind("\n:", text.size() - 2);
  for (; at != std::string::npos; at = text.rfind("\n:", at - 1)) {
    if (text.compare(at + 8, 2, "00") == 0 && text.compare(at + 2, 2, "00") != 0) break;
  }
  EXPECT_NE(at, std::string::npos);
  const std::size_t line = at + 1;
  const std::size_t end = text.find_first_of("\r\n", line);
  std::string changed = text;
  const auto byteAt = [&](std::size_t i) {
    return std::stoi(changed.substr(line + 1 + 2 * i, 2), nullptr, 16);
  };
  const std::size_t bytes = (end - line - 1) / 2;
  const auto put = [&](std::size_t i, int value) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", value & 0xFF);
    changed.replace(line + 1 + 2 * i, 2, pair);
  };
  put(4, byteAt(4) ^ 0x5A);
  int sum = 0;
  for (std::size_t i = 0; i + 1 < bytes; ++i) sum += byteAt(i);
  put(bytes - 1, 0x100 - (sum & 0xFF));
  return changed;
}

void RewriteInPlace(const std::string& path, const std::string& text) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(0);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct ChangeCase {
  const char* name;
  const char* afterLine;  // the file is rewritten once this line is logged
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class FileChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(FileChange, RunEndsInAFailureThatSaysWhy) {
  const FirmwareFile firmware = WriteFirmware("changing.hex", {.size = 160 * 1024, .seed = 4});
  const std::string changed = WithLastDataRecordChanged(firmware.hex.text);
  ASSERT_EQ(changed.size(), firmware.hex.text.size());
  ASSERT_NE(changed, firmware.hex.text);
  VirtualUnit unit;
  UpdaterHarness harness;
  harness.onLine = [&](HeadlessWindow&, const std::string& line) {
    if (line == GetParam().afterLine) RewriteInPlace(firmware.path, changed);
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  EXPECT_THAT(record.lines,
              testing::Contains(testing::HasSubstr("The firmware file changed after it was checked")));
  ASSERT_EQ(record.boxes.size(), 1u);
  EXPECT_EQ(record.boxes[0].text, "Verification failed");
  EXPECT_EQ(record.verdict, RunVerdict::FileChanged);
}

INSTANTIATE_TEST_SUITE_P(UpdaterRun, FileChange,
                         testing::Values(
                             // Before the write phase reads it.
                             ChangeCase{"BeforeTheWriting", "Erace Flash..."},
                             // After the writing, before the CRC request's image.
                             ChangeCase{"BeforeTheVerification", "Programming completed"}),
                         [](const testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

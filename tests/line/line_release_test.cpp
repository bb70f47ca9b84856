// A line flashes one release: the children of a line's batch, real
// kelvox-flash processes each on a virtual unit of its own, are pinned to
// the SHA-256 of the line's load at its start. A file replaced after the
// first unit is refused on the next, its unit unopened, and on its record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "line/batch/line_release.h"
#include "line/batch/unit_batch.h"
#include "tests/line/unit_lines_view.h"
#include "tests/support/generated_firmware.h"
#include "tools/flash/options/flash_options.h"
#include "tools/hexgen/hex_generator.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string WriteHex(const fs::path& path, std::uint64_t seed) {
  HexGenOptions options;
  options.size = 12 * 1024;
  options.seed = seed;
  return WriteGeneratedHex(path, options).text;
}

void RunToItsEnd(UnitBatch& batch) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (batch.Running() > 0 && std::chrono::steady_clock::now() < limit)
    batch.Pump(std::chrono::milliseconds(50));
  ASSERT_EQ(batch.Running(), 0u) << "a child did not end";
}

TEST(LineRelease, AFileReplacedAfterTheFirstUnitIsRefusedOnTheNextAndNoUnitGetsIt) {
  char pattern[] = "/tmp/kelvox-line-release-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path firmware = dir / "line.hex";
  const fs::path report = dir / "line.jsonl";
  WriteHex(firmware, 51);
  WriteHex(dir / "next.hex", 52);
  const std::vector<const char*> arguments = {
      "--continuous", "--virtual-units", "2", "--firmware", firmware.c_str(), "--report", report.c_str()};
  const ParsedArguments parsed = ParseFlashArguments(arguments);
  ASSERT_EQ(parsed.error, "");

  const LineRelease release = LoadLineRelease(firmware.string(), "", {});
  ASSERT_TRUE(release.Sound()) << release.why;
  UnitLinesView view;
  RunReportFile records;
  std::string why;
  ASSERT_TRUE(records.Open(report.string(), firmware.string(), &why)) << why;
  UnitBatch batch(parsed.options, firmware.string(), *release.facts, KELVOX_FLASH_EXE, view, &records);
  batch.Flash({"virtual:kelvox-unit-1", KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID});
  RunToItsEnd(batch);
  // A new build lands while the line runs.
  ASSERT_EQ(std::rename((dir / "next.hex").c_str(), firmware.c_str()), 0);
  batch.Flash({"virtual:kelvox-unit-2", KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID});
  RunToItsEnd(batch);

  ASSERT_EQ(batch.Units().size(), 2u);
  EXPECT_EQ(UnitStatus(batch.Units()[0]), 0) << view.lines[0];
  EXPECT_EQ(UnitStatus(batch.Units()[1]), 65) << view.lines[1];
  EXPECT_THAT(view.lines[1], HasSubstr("the firmware file changed since the line started"));
  EXPECT_THAT(view.lines[1], HasSubstr("not the line's " + release.facts->sha256));
  // Its unit was never opened: its run ended at the load.
  ASSERT_TRUE(batch.Units()[1].verdict);
  EXPECT_EQ(batch.Units()[1].verdict->phase, UnitPhase::Loading);
  EXPECT_THAT(view.lines[1], ::testing::Not(HasSubstr("Open Device...")));

  std::vector<nlohmann::json> lines;
  std::ifstream file(report);
  for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("verdict"), "updated");
  EXPECT_EQ(lines[0].at("firmware_sha256"), release.facts->sha256);
  EXPECT_EQ(lines[1].at("verdict"), "file-refused");
  EXPECT_NE(lines[1].at("firmware_sha256"), release.facts->sha256) << "the record names the file refused";
  fs::remove_all(dir);
}

}  // namespace

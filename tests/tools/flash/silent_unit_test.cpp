// A unit that never answers, as kelvox-flash meets it in each mode: every
// run waits out the link's whole retry schedule for the version, in real
// time, so the runs wait it side by side, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/generated_firmware.h"
#include "tests/support/json_lines.h"
#include "tests/support/output_lines.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string FLASH = KELVOX_FLASH_EXE;
const std::string NO_RESPONSE = "No Response from the device. Operation failed";

class FlashSilentUnit : public ::testing::Test {
 protected:
  void SetUp() override { WriteGeneratedHex(dir / "firmware.hex", {.size = 8 * 1024}); }

  ScratchFolder scratch{"kelvox-flash-silent"};
  const fs::path& dir = scratch.Path();
};

// One unit: the window's report as the last log line and the box with its
// cause and hint on standard error, nothing else on either; with -v, each
// try of the version request numbered on standard error, none answered.
// Several units: each child's verdict in the table and in its record, and
// the run's status.
TEST_F(FlashSilentUnit, EachModeReportsNoResponseOnceTheVersionsTriesAreSpent) {
  const std::string firmware = (dir / "firmware.hex").string();
  const fs::path report = dir / "bench.jsonl";
  const std::vector<ChildResult> runs = RunChildren({
      {.path = FLASH, .arguments = {"--virtual-unit", "--firmware", firmware, "--virtual-fault", "silent"}},
      {.path = FLASH, .arguments = {"--virtual-unit", "--virtual-fault", "silent", "-v", firmware}},
      {.path = FLASH,
       .arguments = {"--virtual-units", "2", "--all", "--virtual-fault", "silent", "--firmware", firmware,
                     "--report", report.string()}},
  });

  {
    SCOPED_TRACE("one unit");
    const ChildResult& run = runs[0];
    EXPECT_EQ(run.status, 74) << run.out << run.err;
    std::vector<std::string> lines = Lines(run.out);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("progress: "); });
    ASSERT_FALSE(lines.empty()) << run.out;
    EXPECT_EQ(lines.back(), NO_RESPONSE);
    EXPECT_THAT(lines, Contains("Connecting Device..."));
    EXPECT_THAT(lines, Not(Contains("Device connected successfully")));
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 3u) << run.err;
    EXPECT_EQ(errors[0], "error: " + NO_RESPONSE);
    EXPECT_THAT(errors[1], ::testing::StartsWith("  ")) << "the detail stands under the box's line";
    EXPECT_THAT(errors[1], HasSubstr("did not answer"));
    EXPECT_THAT(errors[2], ::testing::StartsWith("  "));
    EXPECT_THAT(errors[2], HasSubstr("may not be in its bootloader"));
  }
  {
    SCOPED_TRACE("-v");
    const ChildResult& run = runs[1];
    EXPECT_EQ(run.status, 74) << run.err;
    std::vector<std::string> tries;
    const std::regex request(R"(trace \d+\.\d{6} request VERSION length 1 retry (\d+))");
    for (const std::string& line : Lines(run.err)) {
      std::smatch m;
      if (std::regex_match(line, m, request)) tries.push_back(m[1]);
      EXPECT_FALSE(line.starts_with("trace ") && line.find(" answer ") != std::string::npos) << line;
    }
    ASSERT_GE(tries.size(), 2u) << run.err;
    for (std::size_t i = 0; i < tries.size(); ++i) EXPECT_EQ(tries[i], std::to_string(i));
  }
  {
    SCOPED_TRACE("--all");
    const ChildResult& run = runs[2];
    EXPECT_EQ(run.status, 74) << run.out << run.err;
    for (const char* serial : {"VIRTUAL-0001", "VIRTUAL-0002"}) {
      const std::regex row(std::string(R"(\n  virtual:kelvox-unit-\d +)") + serial +
                           R"( +(.+?) +\d+\.\d s\n)");
      std::smatch found;
      ASSERT_TRUE(std::regex_search(run.out, found, row)) << serial << " has no row: " << run.out;
      EXPECT_EQ(found[1].str(), "no-response") << serial;
    }
    EXPECT_TRUE(run.out.ends_with("\n0 of 2 units updated\n")) << run.out;
    const std::vector<nlohmann::json> records = JsonLines(report);
    ASSERT_EQ(records.size(), 2u);
    for (const nlohmann::json& record : records) {
      EXPECT_EQ(record.at("verdict"), "no-response");
      EXPECT_EQ(record.at("status"), 74);
    }
  }
}

}  // namespace

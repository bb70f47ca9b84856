// A line's spare child: real kelvox-flash processes, each on a virtual unit
// of its own, started before their unit and handed it by the batch. The unit
// handed to a spare is flashed once, by that spare; a spare loads the file
// only once it has its unit, so a file replaced since the line started is
// refused; a spare that dies first is reported and the unit still flashed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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
using namespace std::chrono_literals;

// This process's children, from /proc: the field after the name in
// /proc/PID/stat is the state, then the parent.
struct ChildProcess {
  pid_t pid;
  char state;
};
std::vector<ChildProcess> Children() {
  std::vector<ChildProcess> children;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + name + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid())
      continue;
    children.push_back({static_cast<pid_t>(std::stoi(entry.path().filename().string())), state});
  }
  return children;
}

// The one child: started, and running kelvox-flash (its exec done).
pid_t TheSpare() {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < limit) {
    const std::vector<ChildProcess> children = Children();
    std::error_code error;
    if (children.size() == 1 && fs::read_symlink("/proc/" + std::to_string(children[0].pid) + "/exe",
                                                 error) == fs::path(KELVOX_FLASH_EXE))
      return children[0].pid;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "no spare kelvox-flash child started";
  return -1;
}

void RunToItsEnd(UnitBatch& batch) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (batch.Running() > 0 && std::chrono::steady_clock::now() < limit) batch.Pump(50ms);
  ASSERT_EQ(batch.Running(), 0u) << "a child did not end";
}

std::vector<nlohmann::json> Records(const fs::path& report) {
  std::vector<nlohmann::json> records;
  std::ifstream file(report);
  for (std::string line; std::getline(file, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

const HidInterfaceInfo UNIT{"virtual:kelvox-unit-1", KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID};

class SpareChild : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-spare-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    firmware = dir / "line.hex";
    report = dir / "line.jsonl";
    WriteHex(firmware, 61);
    const std::vector<const char*> arguments = {
        "--continuous", "--virtual-units", "1", "--firmware", firmware.c_str(), "--report", report.c_str()};
    parsed = ParseFlashArguments(arguments);
    ASSERT_EQ(parsed.error, "");
    release = LoadLineRelease(firmware.string(), "", {});
    ASSERT_TRUE(release.Sound()) << release.why;
    std::string why;
    ASSERT_TRUE(records.Open(report.string(), firmware.string(), &why)) << why;
    batch.emplace(parsed.options, firmware.string(), *release.facts, KELVOX_FLASH_EXE, view, &records);
  }
  void TearDown() override {
    batch.reset();
    fs::remove_all(dir);
  }
  static void WriteHex(const fs::path& path, std::uint64_t seed) {
    HexGenOptions options;
    options.size = 12 * 1024;
    options.seed = seed;
    WriteGeneratedHex(path, options);
  }

  fs::path dir;
  fs::path firmware;
  fs::path report;
  ParsedArguments parsed;
  LineRelease release;
  UnitLinesView view;
  RunReportFile records;
  std::optional<UnitBatch> batch;
};

TEST_F(SpareChild, TheUnitHandedToTheSpareIsFlashedOnceByIt) {
  batch->KeepSpare();
  const pid_t spare = TheSpare();
  EXPECT_EQ(batch->Running(), 0u) << "a spare is no unit's run";
  batch->Flash(UNIT);
  // No child was started for it: the spare has it.
  const std::vector<ChildProcess> children = Children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].pid, spare);
  EXPECT_EQ(batch->Running(), 1u);
  RunToItsEnd(*batch);

  ASSERT_EQ(batch->Units().size(), 1u);
  EXPECT_EQ(UnitStatus(batch->Units()[0]), 0) << view.lines[0];
  EXPECT_THAT(view.lines[0], HasSubstr("Verification successfull"));
  EXPECT_EQ(view.problems, "");
  const std::vector<nlohmann::json> written = Records(report);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].at("verdict"), "updated");
  EXPECT_EQ(written[0].at("firmware_sha256"), release.facts->sha256);
}

TEST_F(SpareChild, ASpareWhoseFileWasReplacedSinceTheLineStartedRefusesItAndLeavesItsUnitUnopened) {
  batch->KeepSpare();
  TheSpare();
  // A new build lands while the spare waits.
  WriteHex(dir / "next.hex", 62);
  ASSERT_EQ(std::rename((dir / "next.hex").c_str(), firmware.c_str()), 0);
  batch->Flash(UNIT);
  RunToItsEnd(*batch);

  ASSERT_EQ(batch->Units().size(), 1u);
  EXPECT_EQ(UnitStatus(batch->Units()[0]), 65) << view.lines[0];
  EXPECT_THAT(view.lines[0], HasSubstr("the firmware file changed since the line started"));
  ASSERT_TRUE(batch->Units()[0].verdict);
  EXPECT_EQ(batch->Units()[0].verdict->phase, UnitPhase::Loading);
  EXPECT_THAT(view.lines[0], ::testing::Not(HasSubstr("Open Device...")));
  const std::vector<nlohmann::json> written = Records(report);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].at("verdict"), "file-refused");
}

// The spare killed before its unit came: its end seen before the plug, or
// only as the plug is handed to it.
TEST_F(SpareChild, ASpareThatDiesBeforeItsUnitIsReportedAndTheUnitIsFlashedByAChildOfItsOwn) {
  for (const bool seenFirst : {true, false}) {
    SCOPED_TRACE(seenFirst ? "its end seen first" : "its end seen at the hand");
    batch.emplace(parsed.options, firmware.string(), *release.facts, KELVOX_FLASH_EXE, view, &records);
    view = UnitLinesView();
    batch->KeepSpare();
    const pid_t spare = TheSpare();
    ASSERT_GT(spare, 0);
    ASSERT_EQ(::kill(spare, SIGKILL), 0);
    if (seenFirst) {
      const auto limit = std::chrono::steady_clock::now() + 30s;
      while (view.problems.empty() && std::chrono::steady_clock::now() < limit) batch->Pump(50ms);
    } else {
      const auto limit = std::chrono::steady_clock::now() + 30s;
      while (!Children().empty() && Children()[0].state != 'Z' && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    }
    batch->Flash(UNIT);
    // The unit's own child alone runs: a spare gone before its hand is not one.
    EXPECT_EQ(batch->Running(), 1u);
    RunToItsEnd(*batch);
    batch->Pump(0ms);

    EXPECT_THAT(view.problems, HasSubstr("a spare child ended before it had a unit (signal 9 ended it)"));
    ASSERT_EQ(batch->Units().size(), 1u);
    EXPECT_EQ(UnitStatus(batch->Units()[0]), 0) << view.lines[0];
    EXPECT_EQ(Children().size(), 0u);
  }
  const std::vector<nlohmann::json> written = Records(report);
  ASSERT_EQ(written.size(), 2u) << "one record each, none for a spare";
  for (const nlohmann::json& record : written) EXPECT_EQ(record.at("verdict"), "updated");
}

// A line that ends while its spare waits ends the spare, which says nothing.
TEST_F(SpareChild, TheLinesStopEndsItsSpareQuietly) {
  batch->KeepSpare();
  TheSpare();
  batch->Interrupt(SIGINT);
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!Children().empty() && Children()[0].state != 'Z' && std::chrono::steady_clock::now() < limit)
    batch->Pump(50ms);
  batch->Pump(50ms);
  EXPECT_EQ(Children().size(), 0u);
  EXPECT_EQ(view.problems, "");
  EXPECT_TRUE(batch->Units().empty());
  EXPECT_TRUE(Records(report).empty());
}

}  // namespace

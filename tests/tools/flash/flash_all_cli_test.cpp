// kelvox-flash --all through its real executable: a bench of in-process
// virtual units, one child process each, with the summary, the status, the
// records, a child killed mid-write and Ctrl-C to the whole run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/generated_firmware.h"
#include "tests/support/json_lines.h"
#include "tests/support/window_log.h"
#include "tools/hexgen/hex_generator.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string FLASH = KELVOX_FLASH_EXE;

// Each unit names its serial, so the history is asked about it.
const std::vector<LogLine> UPDATE_LINES =
    Joined(SerialUpdateLog("firmware\\.hex"), {"info: Update Success", "verdict: updated"});

std::string Node(int unit) {
  return "virtual:kelvox-unit-" + std::to_string(unit);
}

// The lines that carry the unit's name, without it and without progress.
std::vector<std::string> UnitLines(const std::string& out, int unit) {
  const std::string prefix = "[" + Node(unit) + "] ";
  std::vector<std::string> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(prefix) && !line.starts_with(prefix + "progress: ")) {
      lines.push_back(line.substr(prefix.size()));
    }
  }
  return lines;
}

// The summary's row of the unit, its cells split at runs of spaces.
std::string SummaryVerdict(const std::string& out, int unit) {
  const std::regex row("\n  " + Node(unit) + R"( +VIRTUAL-000\d +(.+?) +\d+\.\d s\n)");
  std::smatch found;
  return std::regex_search(out, found, row) ? found[1].str() : "(no row)";
}

// The process id of the child of parent that flashes node; -1 while none.
pid_t ChildFlashing(pid_t parent, const std::string& node) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string statLine;
    std::getline(stat, statLine);
    const std::size_t close = statLine.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(statLine.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string arguments{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    if (arguments.find(std::string(1, '\0') + node + '\0') != std::string::npos) return std::stoi(name);
  }
  return -1;
}

class FlashAllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvox-flash-all-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Firmware(std::size_t size) {
    HexGenOptions options;
    options.size = size;
    options.seed = 21;
    WriteGeneratedHex(dir / "firmware.hex", options);
    return (dir / "firmware.hex").string();
  }

  fs::path dir;
};

TEST_F(FlashAllTest, FlashesEveryUnitInAChildOfItsOwnAndEndsWithTheTable) {
  const std::string firmware = Firmware(16 * 1024);
  const fs::path report = dir / "bench.jsonl";
  const ChildResult run =
      RunChild(FLASH, {"--virtual-units", "4", "--all", "--firmware", firmware, "--report", report.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  for (int unit = 1; unit <= 4; ++unit) {
    SCOPED_TRACE(Node(unit));
    EXPECT_THAT(UnitLines(run.out, unit), ElementsAreArray(UPDATE_LINES));
    EXPECT_EQ(SummaryVerdict(run.out, unit), "updated");
  }
  EXPECT_THAT(run.out, HasSubstr("\nSummary:\n  UNIT "));
  EXPECT_TRUE(run.out.ends_with("\n4 of 4 units updated\n")) << run.out;

  // Each child appended its own record to the one file.
  std::set<std::string> serials;
  for (const nlohmann::json& record : JsonLines(report)) {
    EXPECT_EQ(record.at("verdict"), "updated");
    serials.insert(record.at("serial").get<std::string>());
  }
  EXPECT_EQ(serials, (std::set<std::string>{"VIRTUAL-0001", "VIRTUAL-0002", "VIRTUAL-0003", "VIRTUAL-0004"}));
}

TEST_F(FlashAllTest, EachUnitCarriesItsOwnVerdictAndTheRunItsStatus) {
  const std::string firmware = Firmware(8 * 1024);
  const struct {
    const char* fault;
    int status;
    const char* verdict;
  } cases[] = {{"bad-flash", 76, "verification-failed"}};  // silent: silent_unit_test.cpp
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ChildResult run = RunChild(
        FLASH, {"--virtual-units", "2", "--all", "--virtual-fault", c.fault, "--firmware", firmware});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (int unit = 1; unit <= 2; ++unit) EXPECT_EQ(SummaryVerdict(run.out, unit), c.verdict);
    EXPECT_TRUE(run.out.ends_with("\n0 of 2 units updated\n")) << run.out;
  }
}

// The unit 2's child is killed once it writes: its unit is reported as
// crashed and partly written, with a record the parent writes for it, and
// every other unit is flashed to the end.
TEST_F(FlashAllTest, AChildThatDiesTakesNoOtherUnitWithIt) {
  const std::string firmware = Firmware(32 * 1024);  // with USB timing, a run of over a second
  const fs::path report = dir / "bench.jsonl";
  bool killed = false;
  const ChildResult run = RunChildWatched(
      FLASH,
      {"--virtual-units", "3", "--usb-timing", "--all", "--firmware", firmware, "--report", report.string()},
      ChildOutput::Pipe, [&](pid_t parent, const std::string& out) {
        if (killed || out.find("[" + Node(2) + "] Write Flash...") == std::string::npos) return;
        const pid_t child = ChildFlashing(parent, Node(2));
        if (child > 0) killed = ::kill(child, SIGKILL) == 0;
      });
  ASSERT_TRUE(killed) << run.out;
  EXPECT_EQ(run.status, 70) << run.out << run.err;
  EXPECT_EQ(SummaryVerdict(run.out, 1), "updated");
  EXPECT_EQ(SummaryVerdict(run.out, 2), "crashed (SIGKILL), partly written");
  EXPECT_EQ(SummaryVerdict(run.out, 3), "updated");
  EXPECT_THAT(run.out, HasSubstr("[" + Node(2) + "] verdict: crashed (SIGKILL), partly written\n"));
  EXPECT_TRUE(run.out.ends_with("\n2 of 3 units updated\n")) << run.out;

  std::map<std::string, std::string> verdicts;
  for (const nlohmann::json& record : JsonLines(report)) {
    verdicts[record.at("serial").get<std::string>()] = record.at("verdict").get<std::string>();
    if (record.at("verdict") == "crashed") {
      EXPECT_EQ(record.at("status"), 70);
      EXPECT_EQ(record.at("bootloader"), "1.10");
    }
  }
  EXPECT_EQ(verdicts,
            (std::map<std::string, std::string>{
                {"VIRTUAL-0001", "updated"}, {"VIRTUAL-0002", "crashed"}, {"VIRTUAL-0003", "updated"}}));
}

// Whether pid has ended: gone, or a zombie left for whoever reaps orphans.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string statLine;
  if (!std::getline(stat, statLine)) return true;
  const std::size_t close = statLine.rfind(')');
  return close != std::string::npos && statLine.compare(close + 2, 1, "Z") == 0;
}

// A parent killed outright leaves no unit driven by an orphan: each child
// stops its unit as SIGTERM stops a run, and writes its record.
TEST_F(FlashAllTest, ChildrenOfAKilledParentStopTheirUnitsAndWriteTheirRecords) {
  const std::string firmware = Firmware(256 * 1024);
  const fs::path report = dir / "bench.jsonl";
  std::vector<pid_t> children;
  const ChildResult run = RunChildWatched(
      FLASH,
      {"--virtual-units", "2", "--usb-timing", "--all", "--firmware", firmware, "--report", report.string()},
      ChildOutput::Pipe, [&](pid_t parent, const std::string& out) {
        if (!children.empty() || out.find("[" + Node(2) + "] Write Flash...") == std::string::npos) return;
        children = {ChildFlashing(parent, Node(1)), ChildFlashing(parent, Node(2))};
        ::kill(parent, SIGKILL);
      });
  ASSERT_EQ(children.size(), 2u) << run.out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (const pid_t child : children) {
    ASSERT_GT(child, 0);
    while (!Ended(child) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(Ended(child)) << "an orphan still drives its unit";
  }
  const std::vector<nlohmann::json> records = JsonLines(report);
  ASSERT_EQ(records.size(), 2u);
  for (const nlohmann::json& record : records) {
    EXPECT_EQ(record.at("verdict"), "interrupted");
    EXPECT_EQ(record.at("status"), 143);
  }
}

TEST_F(FlashAllTest, RefusesWhatCannotGoWithAllBeforeTouchingAnyUnit) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--all", "--serial", "A1"}, "option --all flashes every unit; it cannot be given with --serial"},
      {{"--all", "--device", "/dev/hidraw3"},
       "option --all flashes every unit; it cannot be given with --device"},
      {{"--all", "--port", "1-2"}, "option --all flashes every unit; it cannot be given with --port"},
      {{"--all", "--virtual-unit"},
       "option --all flashes several units, and --virtual-unit is one (try --virtual-units N)"},
      {{"--all", "--virtual-units", "2", "--save-flash", "x.bin"},
       "option --all cannot be given with --save-flash"},
      {{"--all", "--continuous"}, "options --all and --continuous cannot be given together"},
      {{"--continuous", "--dry-run"}, "option --continuous cannot be given with --dry-run"},
      {{"--continuous", "--wait"}, "option --continuous cannot be given with --wait"},
      {{"--continuous", "--serial", "A1"},
       "option --continuous flashes every unit; it cannot be given with --serial"},
      {{"--continuous", "--list"}, "option --list cannot be given with --continuous"},
      {{"--continuous", "--virtual-unit"},
       "option --continuous flashes several units, and --virtual-unit is one (try --virtual-units N)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult run = RunChild(FLASH, c.arguments);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(std::string("kelvox-flash: ") + c.message));
  }
  // --list --all lists every unit, as --list does.
  const ChildResult listed = RunChild(FLASH, {"--virtual-units", "2", "--list", "--all"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, RunChild(FLASH, {"--virtual-units", "2", "--list"}).out);
}

// --- --continuous ------------------------------------------------------------

// The virtual units are there from the start: each is flashed once, the tool
// then waits for more, and Ctrl-C ends the line with the table and the tally.
TEST_F(FlashAllTest, ContinuousFlashesEachUnitOnceAndEndsOnCtrlCWithTheTally) {
  const std::string firmware = Firmware(8 * 1024);
  const std::regex waiting(R"(Tally: 3 flashed, 0 failed\nWaiting for a unit\.\.\.\n)");
  const ChildResult run =
      RunChildSignalledOn(FLASH, {"--virtual-units", "3", "--continuous", "--firmware", firmware},
                          ChildOutput::Pipe, waiting, SIGINT);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (int unit = 1; unit <= 3; ++unit) {
    SCOPED_TRACE(Node(unit));
    // Flashed once: a unit that stays plugged in is not flashed again.
    EXPECT_THAT(UnitLines(run.out, unit), ElementsAreArray(UPDATE_LINES));
    EXPECT_EQ(SummaryVerdict(run.out, unit), "updated");
  }
  EXPECT_TRUE(run.out.starts_with("Flashing each unit as it is plugged in; Ctrl-C ends.\n")) << run.out;
  EXPECT_TRUE(
      run.out.ends_with("\n3 of 3 units updated\nTally: 3 flashed, 0 failed\nYield: 100 % (3 of 3)\n"
                        "Socket virtual:kelvox-unit-1: 1 flashed, 0 failed\n"
                        "Socket virtual:kelvox-unit-2: 1 flashed, 0 failed\n"
                        "Socket virtual:kelvox-unit-3: 1 flashed, 0 failed\n"))
      << run.out;
}

// A job of two: the line starts no more units than it still needs, and ends
// by itself once two are updated, with the job and the yield in its summary.
TEST_F(FlashAllTest, ContinuousWithACountEndsAfterThatManyGoodUnits) {
  const std::string firmware = Firmware(8 * 1024);
  const ChildResult run =
      RunChild(FLASH, {"--virtual-units", "4", "--continuous", "--count", "2", "--firmware", firmware});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(
      run.out.starts_with("Flashing each unit as it is plugged in, until 2 are updated; Ctrl-C ends.\n"))
      << run.out;
  EXPECT_THAT(run.out, HasSubstr("\n2 of 2 units updated\nTally: 2 flashed, 0 failed\nYield: 100 % (2 of 2)\n"
                                 "Job: 2 of 2 units updated\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Waiting for a unit")));
}

// Each ending signal, in --all and in --continuous, while both units write:
// the parent passes it on, each child stops its unit and says what it left it
// as, each record says interrupted, and the run ends with the signal's
// status. The runs wait on the units' timing side by side.
TEST_F(FlashAllTest, EachEndingSignalStopsEveryUnitSaysWhatEachWasLeftAsAndEndsWithItsStatus) {
  const struct {
    const char* mode;
    int signal;
    int status;
    const char* said;
  } cases[] = {
      {"--all", SIGINT, 130, "interrupted (SIGINT)"},
      {"--all", SIGTERM, 143, "terminated (SIGTERM)"},
      {"--all", SIGHUP, 129, "hung up (SIGHUP)"},
      {"--all", SIGQUIT, 131, "quit (SIGQUIT)"},
      {"--continuous", SIGINT, 130, "interrupted (SIGINT)"},
      {"--continuous", SIGTERM, 143, "terminated (SIGTERM)"},
      {"--continuous", SIGHUP, 129, "hung up (SIGHUP)"},
      {"--continuous", SIGQUIT, 131, "quit (SIGQUIT)"},
  };
  const std::string firmware = Firmware(256 * 1024);
  // Both write, each with a figure of its bar after its "Write Flash...".
  const std::regex writing(
      R"(^(?=[^]*\[virtual:kelvox-unit-1\] Write Flash[^]*\[virtual:kelvox-unit-1\] progress))"
      R"((?=[^]*\[virtual:kelvox-unit-2\] Write Flash[^]*\[virtual:kelvox-unit-2\] progress))");
  std::vector<ChildCommand> commands;
  std::vector<fs::path> reports;
  for (const auto& c : cases) {
    reports.push_back(dir / ("bench-" + std::to_string(reports.size()) + ".jsonl"));
    commands.push_back({.path = FLASH,
                        .arguments = {"--virtual-units", "2", "--usb-timing", c.mode, "--firmware", firmware,
                                      "--report", reports.back().string()},
                        .signalOn = writing,
                        .signal = c.signal});
  }
  const std::vector<ChildResult> runs = RunChildren(commands);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const ChildResult& run = runs[i];
    SCOPED_TRACE(std::string(c.mode) + " " + c.said);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (int unit = 1; unit <= 2; ++unit) {
      SCOPED_TRACE(Node(unit));
      EXPECT_EQ(SummaryVerdict(run.out, unit), "interrupted, partly written");
      EXPECT_THAT(run.err, HasSubstr("[" + Node(unit) + "] kelvox-flash: " + c.said +
                                     ": the unit is erased and partly written"));
    }
    const std::vector<nlohmann::json> records = JsonLines(reports[i]);
    ASSERT_EQ(records.size(), 2u);
    for (const nlohmann::json& record : records) {
      EXPECT_EQ(record.at("verdict"), "interrupted");
      EXPECT_EQ(record.at("status"), c.status);
    }
    if (std::string(c.mode) == "--all") {
      EXPECT_TRUE(run.out.ends_with("\n0 of 2 units updated\n")) << run.out;
    } else {
      // A unit the signal stopped is no mark against its socket.
      EXPECT_THAT(run.out, HasSubstr("\nTally: 0 flashed, 2 failed\nYield: 0 % (0 of 2)\n"));
      EXPECT_TRUE(run.out.ends_with("\nSocket virtual:kelvox-unit-2: 0 flashed, 0 failed\n")) << run.out;
    }
  }
}

}  // namespace

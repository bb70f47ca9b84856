// kelvox-flash --wait through its real executable: the virtual unit, there
// from the start; a file the run would refuse, reported without a wait, by
// one unit's run and by a line; and
// Ctrl-C while waiting on this machine's hotplug events. A unit plugged in
// while it waits is the guest stage's case (tests/guest).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string FLASH = KELVOX_FLASH_EXE;
constexpr const char* WAITING = "Waiting for a unit...";

TEST(FlashWait, TheVirtualUnitIsThereAtOnceAndIsFlashedWithoutAWait) {
  for (const char* wait : {"--wait", "--wait=1"}) {
    SCOPED_TRACE(wait);
    const ChildResult run = RunChild(FLASH, {"--virtual-unit", wait});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr(WAITING)));
    EXPECT_THAT(run.out, HasSubstr("info: Update Success"));
  }
}

// Bounded, so that a run that waits shows as 124.
TEST(FlashWait, AFirmwareFileTheRunWouldRefuseIsReportedAtOnceNotOnceAUnitComes) {
  const std::string refused =
      ::testing::TempDir() + "kelvox-wait-single-refused-" + std::to_string(getpid()) + ".hex";
  std::ofstream(refused) << ":00000001FF\nnot a record\n";
  for (const auto& [file, status] :
       {std::pair<std::string, int>{"/nonexistent/new.hex", 66}, {refused, 65}}) {
    SCOPED_TRACE(file);
    const ChildResult run = RunChild("/usr/bin/timeout", {"10", FLASH, "--wait=60", "--firmware", file});
    EXPECT_EQ(run.status, status) << run.out << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr(WAITING)));
  }
  std::remove(refused.c_str());
}

// A line loads and checks its file before it waits for or starts anything:
// a missing or refused one ends it at once, not once units come (or never,
// for --continuous). Bounded, so that a line that waits shows as 124.
TEST(FlashWait, ALineWithAFileItWouldRefuseEndsAtOnceWithoutWaiting) {
  const std::string refused =
      ::testing::TempDir() + "kelvox-wait-refused-" + std::to_string(getpid()) + ".hex";
  std::ofstream(refused) << "not a record\n";
  const struct {
    const char* file;
    int status;
    const char* says;
  } files[] = {{"/nonexistent/missing.hex", 66, "cannot open /nonexistent/missing.hex: "},
               {refused.c_str(), 65, "line 1: not a record"}};
  for (const auto& file : files) {
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--continuous"},
                                                 {"--all", "--wait", "2"},
                                                 {"--all", "--virtual-units", "2"}}) {
      std::vector<std::string> arguments = {"10", FLASH, file.file};
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      SCOPED_TRACE(std::string(file.file) + " " + mode.front() + " " + mode.back());
      const ChildResult run = RunChild("/usr/bin/timeout", arguments);
      EXPECT_EQ(run.status, file.status) << run.out << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, HasSubstr(file.says));
    }
  }
  std::remove(refused.c_str());
}

// Ctrl-C as a terminal sends it (to a job whose SIGINT is not ignored: bash
// with job control), SIGTERM as a service manager sends it, SIGHUP as a
// closed SSH session and SIGQUIT as Ctrl-\ send them, once the tool says it
// waits.
TEST(FlashWait, ASignalWhileWaitingEndsTheToolWithItsStatusAndTouchesNoUnit) {
  const struct {
    const char* signal;
    int status;
  } cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}, {"QUIT", 131}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const std::string script = R"(
      set -m
      out=$(mktemp); err=$(mktemp)
      "$0" --wait=60 --report "$2" >"$out" 2>"$err" &
      pid=$!
      for i in $(seq 600); do
        grep -q "Waiting for a unit" "$out" 2>/dev/null && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
      done
      kill -$1 $pid 2>/dev/null
      wait $pid
      status=$?
      cat "$out"; cat "$err" >&2; rm -f "$out" "$err"
      exit $status)";
    const std::string report = ::testing::TempDir() + "kelvox-wait-" + std::to_string(getpid()) + ".jsonl";
    const ChildResult run = RunChild("/bin/bash", {"-c", script, FLASH, c.signal, report});
    std::ifstream file(report);
    std::string record;
    std::getline(file, record);
    std::remove(report.c_str());
    if (run.status == 69 && run.err.find("cannot wait") != std::string::npos) GTEST_SKIP() << run.err;
    if (run.out.find("Open Device...") != std::string::npos)
      GTEST_SKIP() << "a unit is attached to this machine";
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, std::string(WAITING) + "\n");
    EXPECT_THAT(run.err,
                HasSubstr("kelvox-flash: interrupted while waiting for a unit; no unit was touched"));
    EXPECT_THAT(record, HasSubstr(R"("verdict":"interrupted","status":)" + std::to_string(c.status)));
  }
}

}  // namespace

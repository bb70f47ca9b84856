// Answers that were already waiting in the transport's queue when the tool
// sent a request, through the whole window, link and worker: for each
// command one queued just before its first try and one just before a retry,
// with right and wrong values and short payloads, and short answers from the
// unit itself. Each update must end in the true verdict, with each log line
// once.
#include <gtest/gtest.h>

#include <string>

#include "protocol/bootloader_commands.h"
#include "tests/fault/update_run.h"

// Found by the test parameter's lookup, so that a case prints as its name.
void PrintTo(const QueuedCase& c, std::ostream* os);
void PrintTo(const QueuedCase& c, std::ostream* os) {
  *os << c.name;
}

namespace {

using namespace std::chrono_literals;

int Occurrences(const std::string& text, const std::string& line) {
  int count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
    ++count;
  }
  return count;
}

// Across a 64 KiB boundary, over an earlier firmware that only the erase
// clears: a write phase started over, a lost packet or a skipped erase shows.
FaultPlan PlanFor(const QueuedCase& c) {
  FaultPlan plan;
  plan.firmwareOptions.size = 24 * 1024;
  plan.firmwareOptions.origin = 0x10000u - 4096;
  plan.firmwareOptions.seed = 24;
  std::string error;
  EXPECT_TRUE(GenerateHex(plan.firmwareOptions, plan.firmware, &error)) << error;
  HexGenOptions earlier;
  earlier.size = 32 * 1024;
  earlier.seed = 7;
  plan.earlierFirmware = earlier;
  plan.kinds = {FaultKind::QueuedBeforeSend};
  QueueAnswer(plan, c);
  return plan;
}

class QueuedAnswer : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(QueuedAnswer, NeverCountsAndTheUpdateEndsInTheTrueVerdict) {
  const QueuedCase& c = GetParam();
  const UpdateOutcome outcome = RunUpdate(PlanFor(c), 60s, true);

  EXPECT_TRUE(outcome.queuedApplied) << "the case never happened";
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.boxes, 1);
  // With the file's CRC queued, the unit's flash has a changed byte: the
  // queued answer is the lie and the unit's own answer the truth.
  const bool flashSpoilt = c.value == QueuedValue::FileCrc;
  EXPECT_EQ(outcome.verdict, flashSpoilt ? VERDICT_MISMATCH : VERDICT_SUCCESS) << outcome.log;
  EXPECT_EQ(outcome.flashMatches, !flashSpoilt);
  for (const char* line : {"Device connected successfully", "Bootloader Firmware Version: 1.10\r\n",
                           "Flash erased successfully", "Programming completed", "Verify Flash..."}) {
    EXPECT_EQ(Occurrences(outcome.log, line), 1) << line << " in\n" << outcome.log;
  }
}

INSTANTIATE_TEST_SUITE_P(Link, QueuedAnswer, ::testing::ValuesIn(QueuedCases()),
                         [](const ::testing::TestParamInfo<QueuedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// Answers that were already waiting in the transport's queue when the tool
// sent a request, through the whole window, link and worker: for each
// command one queued just before its first try and one just before a retry,
// with right and wrong values and short payloads, and short answers from the
// unit itself, each alone and with a hostile unit beside it. Each update
// must end in the true verdict, with each log line once.
#include <gtest/gtest.h>

#include <string>

#include "protocol/bootloader_commands.h"
#include "tests/fault/update_run.h"
#include "tools/hexgen/hex_image.h"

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

// The lie a hostile unit tells with the case's command: another version,
// and for the CRC the value that contradicts the unit's flash.
ForeignPacket LieFor(const QueuedCase& c, const GeneratedHex& firmware) {
  if (c.command == BOOTCMD_VERSION) return {BOOTCMD_VERSION, 9, 9};
  if (c.command != BOOTCMD_CRC) return {c.command};
  const std::uint16_t crc = ComputeCheckRange(firmware.image, firmware.lowest, firmware.highestEnd).crc;
  const auto low = static_cast<std::uint8_t>(crc);
  const auto high = static_cast<std::uint8_t>(crc >> 8);
  if (c.value == QueuedValue::FileCrc) return {BOOTCMD_CRC, low, high};
  return {BOOTCMD_CRC, static_cast<std::uint8_t>(low ^ 0x5A), high};
}

void ExpectTrueVerdict(const QueuedCase& c, const UpdateOutcome& outcome) {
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

class QueuedAnswer : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(QueuedAnswer, NeverCountsAndTheUpdateEndsInTheTrueVerdict) {
  ExpectTrueVerdict(GetParam(), RunUpdate(PlanFor(GetParam()), 60s, true));
}

// Every second read the hostile unit hands its lie where it is out of turn.
// Where the unit's own answer is lost or cut short, the tool has had no
// answer to its request, so the lie is not out of turn yet: the hostile unit
// must judge by what reaches the tool, not by what the unit sent.
TEST_P(QueuedAnswer, WithAHostileUnitBesideItTheUpdateEndsInTheTrueVerdict) {
  const QueuedCase& c = GetParam();
  FaultPlan plan = PlanFor(c);
  plan.kinds.push_back(FaultKind::ForeignAnswers);
  plan.foreignEveryKthRead = 2;
  plan.foreignPackets = {LieFor(c, plan.firmware)};
  const UpdateOutcome outcome = RunUpdate(plan, 60s, true);

  EXPECT_GT(outcome.foreignAnswers, 0);
  ExpectTrueVerdict(c, outcome);
}

INSTANTIATE_TEST_SUITE_P(Link, QueuedAnswer, ::testing::ValuesIn(QueuedCases()),
                         [](const ::testing::TestParamInfo<QueuedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

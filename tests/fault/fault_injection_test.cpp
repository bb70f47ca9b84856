// Fixed-seed fault injection: complete updates under drawn faults, none of
// which may end in a false "Update Success" or fail to end. The updates are
// split into shards so that ctest runs them side by side, each shard in its
// own process (the link's buffers are process-wide).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/fault/fault_campaign.h"

namespace {

constexpr std::uint64_t SEED = 1;
constexpr int SHARDS = 16;
constexpr int UPDATES_PER_SHARD = 2;

TEST(FaultPlans, TheFixedSeedDrawsEveryKindAndSomeCleanRuns) {
  std::array<int, FAULT_KIND_COUNT> drawn{};
  int clean = 0;
  for (int i = 0; i < SHARDS * UPDATES_PER_SHARD; ++i) {
    const FaultPlan plan = DrawFaultPlan(SEED, i);
    clean += plan.kinds.empty() ? 1 : 0;
    for (FaultKind kind : plan.kinds) ++drawn[static_cast<int>(kind)];
  }
  for (int i = 0; i < FAULT_KIND_COUNT; ++i) {
    EXPECT_GT(drawn[i], 0) << FaultKindName(static_cast<FaultKind>(i));
  }
  EXPECT_GT(clean, 0);
}

// The link and the unit on virtual time: slow units and long retry
// schedules cost no real time, and the window, seen from the link, is slow.
class FaultInjection : public ::testing::TestWithParam<int> {};
// A few shards on real time as well, where the window answers at once and
// the worker's timing is the machine's.
class FaultInjectionRealTime : public ::testing::TestWithParam<int> {};

void RunShard(int shard, bool virtualTime) {
  CampaignSettings settings;
  settings.seed = SEED;
  settings.first = shard * UPDATES_PER_SHARD;
  settings.count = UPDATES_PER_SHARD;
  settings.virtualTime = virtualTime;
  const CampaignTally tally = RunCampaign(settings);
  std::printf("%s", tally.Summary().c_str());
  EXPECT_EQ(tally.updates, UPDATES_PER_SHARD);
  EXPECT_EQ(tally.falseSuccesses, 0) << tally.Summary();
  EXPECT_EQ(tally.falseMismatches, 0) << tally.Summary();
  EXPECT_EQ(tally.unexpected, 0) << tally.Summary();
}

TEST_P(FaultInjection, NoFalseSuccessAndEveryUpdateEnds) {
  RunShard(GetParam(), true);
}

TEST_P(FaultInjectionRealTime, NoFalseSuccessAndEveryUpdateEnds) {
  RunShard(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultInjection, ::testing::Range(0, SHARDS));
// Three shards whose updates end within about two seconds in real time, with
// duplicate, corrupted, slow-erase and slow-programming faults among them.
INSTANTIATE_TEST_SUITE_P(Shards, FaultInjectionRealTime, ::testing::Values(0, 8, 14),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param);
                         });

}  // namespace

// Fixed-seed fault injection: complete updates under drawn faults, none of
// which may end in a false "Update Success" or fail to end. The updates are
// split into shards so that ctest runs them side by side, each shard in its
// own process (the link's buffers are process-wide).
#include <gtest/gtest.h>

#include <cstdio>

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

class FaultInjection : public ::testing::TestWithParam<int> {};

TEST_P(FaultInjection, NoFalseSuccessAndEveryUpdateEnds) {
  CampaignSettings settings;
  settings.seed = SEED;
  settings.first = GetParam() * UPDATES_PER_SHARD;
  settings.count = UPDATES_PER_SHARD;
  settings.virtualTime = true;
  const CampaignTally tally = RunCampaign(settings);
  std::printf("%s", tally.Summary().c_str());
  EXPECT_EQ(tally.updates, UPDATES_PER_SHARD);
  EXPECT_EQ(tally.falseSuccesses, 0) << tally.Summary();
  EXPECT_EQ(tally.unexpected, 0) << tally.Summary();
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultInjection, ::testing::Range(0, SHARDS));

}  // namespace

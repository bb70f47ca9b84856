#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fault/fault_plan.h"

// Many updates under drawn faults, and what became of them.
struct CampaignTally {
  int updates = 0;
  std::array<int, FAULT_KIND_COUNT> faultsDrawn{};
  int successes = 0;
  int failures = 0;         // "Verification failed" or the no-response box
  int falseSuccesses = 0;   // "Update Success" over a flash that differs from the file
  int falseMismatches = 0;  // "Verification failed" over a flash that equals the file
  int unexpected = 0;       // no end, no box, several boxes, another text, or a failure with no fault
  int queuedMet = 0;        // updates whose queued answer reached the tool
  std::vector<std::string> problems;  // one line per false verdict or unexpected ending

  void Add(const CampaignTally& other);
  bool Clean() const { return falseSuccesses == 0 && falseMismatches == 0 && unexpected == 0; }
  std::string Summary() const;
};

struct CampaignSettings {
  std::uint64_t seed = 1;
  int first = 0;  // index of the first update
  int count = 1;
  // Updates run in this many child processes at once; the link and the
  // image use process-wide buffers, so one process holds one update at a time.
  int jobs = 1;
  std::chrono::seconds watchdog{120};
  bool verbose = false;  // each update and its window log on standard error
  // The link and the unit run on virtual time (see RunUpdate).
  bool virtualTime = false;
};

CampaignTally RunCampaign(const CampaignSettings& settings);

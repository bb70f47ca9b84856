// kelvox-fault-run: many complete updates under faults drawn from a seed, in
// parallel processes; prints the updates run, the faults drawn per kind, the
// successes, failures and false successes. Exits 1 on any false success or
// unexpected ending, 64 on a usage error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fault/fault_campaign.h"

namespace {

constexpr const char* USAGE =
    "usage: kelvox-fault-run [--count N] [--seed S] [--first I] [--jobs J] [--watchdog SECONDS] [--verbose]\n"
    "  --count N     updates to run (default 100)\n"
    "  --seed S      seed the faults and firmware files are drawn from (default 1)\n"
    "  --first I     index of the first update, to repeat one run of a seed (default 0)\n"
    "  --jobs J      updates at once, each in its own process (default 16)\n"
    "  --watchdog S  seconds after which an update that has not ended fails the run (default 120)\n"
    "  --verbose     each update with the window's log on standard error\n";

// An update spends nearly all its time waiting on the window's intervals and
// the unit's faults, so many more run at once than there are processors.
constexpr int DEFAULT_JOBS = 16;

bool ParseNumber(const char* text, unsigned long long& value) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  CampaignSettings settings;
  settings.count = 100;
  settings.jobs = DEFAULT_JOBS;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    unsigned long long value = 0;
    const bool takesValue = option != "--verbose" && option != "--help";
    if (takesValue && (i + 1 >= argc || !ParseNumber(argv[i + 1], value))) {
      std::fprintf(stderr, "kelvox-fault-run: %s needs a number\n%s", option.c_str(), USAGE);
      return 64;
    }
    if (option == "--count" && value >= 1 && value <= 1000000) {
      settings.count = static_cast<int>(value);
    } else if (option == "--seed") {
      settings.seed = value;
    } else if (option == "--first" && value <= 1000000) {
      settings.first = static_cast<int>(value);
    } else if (option == "--jobs" && value >= 1 && value <= 256) {
      settings.jobs = static_cast<int>(value);
    } else if (option == "--watchdog" && value >= 1 && value <= 3600) {
      settings.watchdog = std::chrono::seconds(value);
    } else if (option == "--verbose") {
      settings.verbose = true;
    } else if (option == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kelvox-fault-run: bad option or value: %s\n%s", option.c_str(), USAGE);
      return 64;
    }
    i += takesValue ? 1 : 0;
  }
  settings.jobs = std::min(settings.jobs, settings.count);

  std::printf("fault-injection run: seed %llu, updates %d from %d, %d processes\n",
              static_cast<unsigned long long>(settings.seed), settings.count, settings.first, settings.jobs);
  std::fflush(stdout);
  const CampaignTally tally = RunCampaign(settings);
  std::fputs(tally.Summary().c_str(), stdout);
  return tally.Clean() ? 0 : 1;
}

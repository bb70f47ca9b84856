// What asking a bench's history costs: `kelvox-flash history --serial S
// --json` on a history of 1,000,000 records, as a whole process, and the
// query alone in the library, each the median of its runs. The goal: the
// answer within 50 ms. The database is made once, beside the benchmark
// (10,000 units of 100 records each, written as the line writes them, a
// thousand to a transaction to make it in seconds), and kept for the next
// run.
//
// Usage: kelvox-history-bench [DATABASE [RUNS]]   (RUNS of each, default 21)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/quiet_run.h"
#include "history/history_query.h"
#include "history/history_store.h"

namespace {

constexpr int RECORDS = 1000000;
constexpr int UNITS = 10000;
constexpr double GOAL_MS = 50;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Serial(int unit) {
  char text[16];
  std::snprintf(text, sizeof text, "KX-%05d", unit);
  return text;
}

// Units take their turns on a line of 16 sockets, a run every 4 s.
UnitRecord Record(int n) {
  UnitRecord record;
  const long seconds = 1798761600L + n * 4L;  // from 2027-01-01
  const std::time_t when = seconds;
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char time[40];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  record.time = time;
  record.port = "1-" + std::to_string(n % 16 + 1);
  record.serial = Serial(n % UNITS);
  record.toolVersion = "1.10";
  record.firmware = "/srv/firmware/Kelvox_Ver110_Main.hex";
  record.firmwareSha256 = std::string(64, "0123456789abcdef"[n / 100000 % 16]);
  record.check = CheckRange{0x9D000000, 0x2E400, 0x1A2B};
  record.signature = "unsigned";
  record.bootloader = "1.10";
  record.verdict = n % 50 == 7 ? "no-response" : "updated";
  record.status = n % 50 == 7 ? 74 : 0;
  record.seconds = 9.5;
  return record;
}

bool Make(const std::string& path) {
  std::fprintf(stderr, "kelvox-history-bench: making %s (%d records, once)\n", path.c_str(), RECORDS);
  HistoryStore store;
  std::string why;
  if (!store.Open(path, &why)) {
    std::fprintf(stderr, "kelvox-history-bench: %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  std::vector<HistoryEntry> batch;
  for (int n = 0; n < RECORDS; ++n) {
    batch.push_back({.record = Record(n), .host = "bench-1"});
    if (batch.size() < 1000 && n + 1 < RECORDS) continue;
    if (!store.Append(batch, &why)) {
      std::fprintf(stderr, "kelvox-history-bench: %s\n", why.c_str());
      return false;
    }
    batch.clear();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : KELVOX_BENCH_HISTORY;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  if (runs < 1 || runs > 1000) {
    std::fprintf(stderr, "usage: kelvox-history-bench [DATABASE [RUNS]]   (RUNS 1 to 1000)\n");
    return 64;
  }
  if (!std::filesystem::exists(path) && !Make(path)) return 1;

  std::vector<double> process;
  std::vector<double> query;
  std::size_t found = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string serial = Serial(run * 379 % UNITS);
    const QuietRun whole =
        RunQuietly({KELVOX_FLASH_EXE, "history", "--history", path, "--serial", serial, "--json"});
    if (whole.status != 0) {
      std::fprintf(stderr, "kelvox-history-bench: kelvox-flash history ended %d\n", whole.status);
      return 1;
    }
    process.push_back(whole.seconds * 1000);

    const auto start = std::chrono::steady_clock::now();
    HistoryStore store;
    std::string why;
    std::vector<HistoryEntry> entries;
    if (!store.OpenToRead(path, &why) || !QueryHistory(store, {.serial = serial}, entries, &why)) {
      std::fprintf(stderr, "kelvox-history-bench: %s\n", why.c_str());
      return 1;
    }
    query.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    found = entries.size();
  }
  std::printf("history of %d records, %zu of one unit's, median of %d runs\n", RECORDS, found, runs);
  std::printf("  kelvox-flash history --serial S --json  %7.2f ms   goal %.0f ms  %s\n", Median(process),
              GOAL_MS, Median(process) <= GOAL_MS ? "met" : "MISSED");
  std::printf("  the query alone (open, select, read)    %7.2f ms\n", Median(query));
  return Median(process) <= GOAL_MS ? 0 : 1;
}

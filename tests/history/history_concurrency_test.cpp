// Seventeen processes writing one bench's history at once, as the sixteen
// children of an --all line and a station do, each through the line's own
// writer (VerdictHistory) and beside it the --report file: 1,600 records,
// none lost or doubled, each row equal to its report line, the chain intact.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_chain.h"
#include "history/history_query.h"
#include "history_fixture.h"
#include "line/verdict/run_report.h"
#include "line/verdict/verdict_history.h"

namespace {

constexpr int WRITERS = 17;
constexpr int RECORDS = 1600;

// One writer's share: its records one by one, each a transaction of its own.
int WriteShare(int writer, const std::string& history, const std::string& report) {
  LineOptions options;
  options.historyPath = history;
  options.virtualUnit = true;  // units of the test's own: no journal entries
  VerdictHistory rows(options);
  RunReportFile lines;
  std::string why;
  if (!lines.Open(report, "/nonexistent.hex", &why)) return 2;
  for (int n = writer; n < RECORDS; n += WRITERS) {
    UnitRecord record = SampleRecord(n, "KX-" + std::to_string(writer));
    record.time = UtcTimestamp();
    if (!rows.Write(record, &why) || !lines.Append(record, &why)) {
      std::fprintf(stderr, "writer %d: %s\n", writer, why.c_str());
      return 1;
    }
  }
  return 0;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line + '\n');
  return lines;
}

TEST(HistoryConcurrency, SeventeenWritersAtOnceLoseAndDoubleNoRecord) {
  HistoryFolder folder;
  const std::string history = folder.Path();
  const std::string report = folder.Path("report.jsonl");
  std::vector<pid_t> writers;
  for (int writer = 0; writer < WRITERS; ++writer) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(WriteShare(writer, history, report));
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }

  HistoryStore store;
  std::string why;
  ASSERT_TRUE(store.OpenToRead(history, &why)) << why;
  std::vector<HistoryEntry> rows;
  ASSERT_TRUE(QueryHistory(store, {}, rows, &why)) << why;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(RECORDS));
  std::vector<std::string> fromRows;
  fromRows.reserve(rows.size());
  for (const HistoryEntry& row : rows) fromRows.push_back(ReportLine(row.record));
  std::vector<std::string> fromReport = Lines(report);
  std::sort(fromRows.begin(), fromRows.end());
  std::sort(fromReport.begin(), fromReport.end());
  EXPECT_EQ(std::adjacent_find(fromRows.begin(), fromRows.end()), fromRows.end()) << "a record doubled";
  EXPECT_EQ(fromRows, fromReport);
  ChainVerdict verdict;
  ASSERT_TRUE(VerifyChain(store, verdict, &why)) << why;
  EXPECT_EQ(ChainVerdictText(verdict), "intact, 1600 rows");
}

}  // namespace

/*
 * Sends each finished record to the system journal and the history database, and reads back the
 * newest signed release known for a unit. HistoryPathOf settles the path for both directions, and
 * an empty path means no history.
 */
#include "line/verdict/verdict_history.h"

#include <syslog.h>

#include <algorithm>
#include <filesystem>

#include "history/history_journal.h"
#include "history/history_path.h"
#include "history/history_query.h"
#include "line/verdict/exit_status.h"

// noHistory wins even when a history path is given as well.
std::string HistoryPathOf(const LineOptions& options) {
  if (options.noHistory) return {};
  return options.historyPath.empty() ? DefaultHistoryPath() : options.historyPath;
}

VerdictHistory::VerdictHistory(const LineOptions& options)
    : m_path(HistoryPathOf(options)), m_host(BenchHost()), m_journal(!options.InProcessUnits()) {}

// Without a path the journal is skipped too. Otherwise the journal comes first, so a database that
// fails to open does not keep the entry from being sent. While the store is not open, each call
// tries to open it again.
bool VerdictHistory::Write(const UnitRecord& record, std::string* why) {
  if (m_path.empty()) return true;
  if (m_journal) SendToJournal(record, m_host, JournalPriority(record.status));
  if (!m_store.IsOpen() && !m_store.Open(m_path, why)) return false;
  HistoryEntry entry{.record = record, .host = m_host};
  return m_store.Append(std::span(&entry, 1), why);
}

std::string NewestReleaseOf(const LineOptions& options, const std::string& serial) {
  const std::string path = HistoryPathOf(options);
  std::error_code error;
  if (options.allowDowngrade || serial.empty() || path.empty() || !std::filesystem::exists(path, error))
    return {};
  HistoryStore store;
  std::string why;
  return store.OpenToRead(path, &why) ? LastSignedRelease(store, serial) : std::string();
}

int JournalPriority(int status) {
  const auto statuses = ExitStatuses();
  const auto row = std::find_if(statuses.begin(), statuses.end(), [status](const ExitStatusRow& r) {
    return static_cast<int>(r.status) == status;
  });
  if (status == 0) return LOG_INFO;
  if (row == statuses.end()) return LOG_ERR;
  // Must come before the rank test: signals rank 1 to 14 and would otherwise be logged as errors.
  if (IsInterruptStatus(status)) return LOG_NOTICE;
  // The tool's own fault and what a unit did: a unit left unverified.
  return row->seriousness <= WORST_NOT_A_SIGNAL + 2 ? LOG_ERR : LOG_WARNING;
}

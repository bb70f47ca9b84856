/*
 * Reads records back from an open history database. QueryHistory builds its SQL from the filters
 * that are set and binds their values by fixed number; QueryUnit runs it for one serial and adds a
 * count. Times are compared as plain strings, which works because the shape IsHistoryTime accepts
 * sorts in time order.
 */
#include "history/history_query.h"

#include <sqlite3.h>

#include <cctype>

#include "history/history_columns.h"
#include "history/sqlite_statement.h"

bool IsHistoryTime(const std::string& text) {
  // The shape of "2027-01-04T16:05:09.250Z", cut anywhere after the day.
  static constexpr const char SHAPE[] = "0000-00-00T00:00:00.000Z";
  // Ten characters are the day alone, 24 the whole shape; the upper bound also keeps SHAPE[i]
  // inside the array.
  if (text.size() < 10 || text.size() > sizeof SHAPE - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (SHAPE[i] == '0' ? !digit : text[i] != SHAPE[i]) return false;
  }
  return true;
}

bool QueryHistory(const HistoryStore& store, const HistoryFilter& filter, std::vector<HistoryEntry>& found,
                  std::string* why) {
  std::string sql = "SELECT " + SelectColumns(store.SchemaVersion()) + " FROM records WHERE 1";
  // Each number stays with its filter whichever others are absent: with only until set, the SQL
  // holds ?4 alone and Bind(4) still meets it.
  if (filter.serial) sql += " AND serial = ?1";
  if (filter.sha256) sql += " AND firmware_sha256 = ?2";
  if (filter.since) sql += " AND time >= ?3";
  // A leading part sorts before the longer times it begins, so until 2027-01-05 leaves out
  // 2027-01-05T00:00:00.000Z.
  if (filter.until) sql += " AND time < ?4";
  if (filter.verdict) sql += " AND verdict = ?5";
  sql += " ORDER BY time DESC, seq DESC";
  if (filter.limit) sql += " LIMIT ?6";
  SqliteStatement select(store.Handle(), sql.c_str());
  if (!select.IsValid()) {
    *why = HistoryError(store.Handle());
    return false;
  }
  select.Bind(1, filter.serial);
  select.Bind(2, filter.sha256);
  select.Bind(3, filter.since);
  select.Bind(4, filter.until);
  select.Bind(5, filter.verdict);
  if (filter.limit) select.Bind(6, *filter.limit);
  int step = 0;
  while ((step = select.Step()) == SQLITE_ROW) found.push_back(ReadEntry(select));
  if (step == SQLITE_DONE) return true;
  *why = HistoryError(store.Handle());
  return false;
}

std::string LastSignedRelease(const HistoryStore& store, const std::string& serial) {
  // Version 1 has no signed_release column, and a database opened to read is not migrated, so the
  // SELECT would not prepare.
  if (store.SchemaVersion() < 2) return {};
  SqliteStatement select(store.Handle(),
                         "SELECT signed_release FROM records WHERE serial = ?1 AND verdict = 'updated' AND "
                         "signed_release IS NOT NULL ORDER BY time DESC, seq DESC LIMIT 1");
  select.Bind(1, serial);
  return select.Step() == SQLITE_ROW ? select.Text(0) : std::string();
}

bool QueryUnit(const HistoryStore& store, const std::string& serial, UnitHistory& known, std::string* why) {
  std::vector<HistoryEntry> last;
  if (!QueryHistory(store, {.serial = serial, .limit = 1}, last, why)) return false;
  known.last = last.empty() ? std::nullopt : std::optional<HistoryEntry>(last.front());
  SqliteStatement count(store.Handle(),
                        "SELECT count(*) FROM records WHERE serial = ?1 AND verdict = 'updated'");
  count.Bind(1, serial);
  // count(*) gives a row even when nothing matches, so anything but a row is a failure.
  if (count.Step() != SQLITE_ROW) {
    *why = HistoryError(store.Handle());
    return false;
  }
  known.updates = count.Integer(0);
  return true;
}

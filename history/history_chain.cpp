/*
 * Checks a bench's stored rows against the links they were written with, and puts the outcome in
 * words. VerifyChain reads the whole table in seq order into memory, then the stored head, and
 * hands both to Judge, which stops at the first break. Nothing is judged unless the reading ran to
 * its end.
 */
#include "history/history_chain.h"

#include <sqlite3.h>

#include <optional>
#include <vector>

#include "history/history_columns.h"
#include "history/sqlite_statement.h"

namespace {

constexpr const char* FIRST_PREVIOUS = "0000000000000000000000000000000000000000000000000000000000000000";

struct Head {
  std::int64_t row = 0;
  std::string sha256 = FIRST_PREVIOUS;
};

// The last row the writers left, where the schema keeps it.
std::optional<Head> ReadHead(const HistoryStore& store) {
  // No head, unlike a default one, turns off both head checks in Judge. An empty chain_head gives
  // row 0, so a first row numbered 1 is judged Added.
  if (store.SchemaVersion() < 2) return std::nullopt;
  SqliteStatement head(store.Handle(), "SELECT seq, sha256 FROM chain_head");
  Head found;
  if (head.Step() == SQLITE_ROW) found = {head.Integer(0), head.Text(1)};
  return found;
}

ChainVerdict Bad(ChainVerdict::Kind kind, std::int64_t row, std::int64_t rows) {
  return {kind, row, rows};
}

// The first place the rows break the chain. A row whose link names a row
// that comes later stands out of order; one whose link names none left is
// where a row was removed.
ChainVerdict Judge(const std::vector<HistoryEntry>& rows, const std::optional<Head>& head) {
  const auto count = static_cast<std::int64_t>(rows.size());
  std::string expected = FIRST_PREVIOUS;
  std::int64_t lastRow = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HistoryEntry& entry = rows[i];
    if (head && entry.row > head->row) return Bad(ChainVerdict::Kind::Added, entry.row, count);
    if (RowSha256(entry) != entry.sha256) return Bad(ChainVerdict::Kind::Changed, entry.row, count);
    // With row 2 of 3 gone, row 3 does not link to row 1 and no later row does, so row 2 is
    // reported as removed. Had 2 and 3 swapped places, the later one would link to row 1: out of
    // order at row 2.
    if (entry.previousSha256 != expected) {
      for (std::size_t j = i + 1; j < rows.size(); ++j) {
        if (rows[j].previousSha256 == expected) return Bad(ChainVerdict::Kind::OutOfOrder, entry.row, count);
      }
      return Bad(ChainVerdict::Kind::Removed, lastRow + 1, count);
    }
    expected = entry.sha256;
    lastRow = entry.row;
  }
  // Rows gone from the end break no link and show only against the head: head at 5, last row read
  // 4, so row 5 is reported.
  if (head && (head->row != lastRow || head->sha256 != expected)) {
    return Bad(ChainVerdict::Kind::Removed, lastRow + 1, count);
  }
  return {ChainVerdict::Kind::Intact, 0, count};
}

}  // namespace

bool VerifyChain(const HistoryStore& store, ChainVerdict& verdict, std::string* why) {
  const std::string sql = "SELECT " + SelectColumns(store.SchemaVersion()) + " FROM records ORDER BY seq";
  SqliteStatement select(store.Handle(), sql.c_str());
  std::vector<HistoryEntry> rows;
  // An invalid statement must not pass for an empty table, which ends in SQLITE_DONE and is intact
  // with 0 rows.
  int step = select.IsValid() ? SQLITE_ROW : SQLITE_ERROR;
  while (select.IsValid() && (step = select.Step()) == SQLITE_ROW) rows.push_back(ReadEntry(select));
  if (step != SQLITE_DONE) {
    *why = HistoryError(store.Handle());
    return false;
  }
  verdict = Judge(rows, ReadHead(store));
  return true;
}

std::string ChainVerdictText(const ChainVerdict& verdict) {
  std::string row = "row " + std::to_string(verdict.row);
  switch (verdict.kind) {
    case ChainVerdict::Kind::Intact:
      return "intact, " + std::to_string(verdict.rows) + (verdict.rows == 1 ? " row" : " rows");
    case ChainVerdict::Kind::Changed:
      return row + " was changed";
    case ChainVerdict::Kind::Removed:
      return row + " was removed";
    case ChainVerdict::Kind::OutOfOrder:
      return row + " is out of order";
    case ChainVerdict::Kind::Added:
      return row + " was added by hand";
  }
  return row;
}

#pragma once
#include <span>
#include <string>

#include "history/history_entry.h"

struct sqlite3;

// A bench's history: one SQLite database, one row per record. Every writer
// (a run, each child of a line, the station) opens it for itself; WAL lets
// them read while one writes, and a writer waits its turn up to
// HISTORY_BUSY_MS before it gives up.
constexpr int HISTORY_BUSY_MS = 10000;
// The schema this build writes. 1: the first history, without the signature
// fields and the chain's head. 2: both added.
constexpr int HISTORY_SCHEMA = 2;

class HistoryStore {
 public:
  HistoryStore() = default;
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens the database at path to write, made with its folder where there
  // is none, and brings an older schema up to HISTORY_SCHEMA. False with
  // *why.
  bool Open(const std::string& path, std::string* why);
  // Opens an existing database to read only; one of an older schema is read
  // as it is migrated, without writing it. False with *why.
  bool OpenToRead(const std::string& path, std::string* why);
  bool IsOpen() const { return m_db != nullptr; }

  // Appends the entries, each the chain's next row, in one transaction:
  // each entry's row and digests are set. False with *why, nothing written.
  bool Append(std::span<HistoryEntry> entries, std::string* why);

  int SchemaVersion() const;
  sqlite3* Handle() const { return m_db; }

 private:
  bool OpenWith(const std::string& path, int flags, std::string* why);
  bool Migrate(std::string* why);
  bool AppendInTransaction(std::span<HistoryEntry> entries, std::string* why);

  sqlite3* m_db = nullptr;
};

// The text of the database's last error, for a why.
std::string HistoryError(sqlite3* db);

#include "history/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "history/history_columns.h"
#include "history/sqlite_statement.h"

namespace {

// Version 1 as it was first written; a database of it is migrated.
constexpr const char* SCHEMA_1 = R"(
CREATE TABLE records (
  seq INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  tool_version TEXT NOT NULL,
  port TEXT,
  serial TEXT,
  firmware TEXT NOT NULL,
  firmware_sha256 TEXT,
  check_start INTEGER,
  check_length INTEGER,
  check_crc INTEGER,
  bootloader TEXT,
  verdict TEXT NOT NULL,
  status INTEGER NOT NULL,
  duration_s REAL NOT NULL,
  host TEXT NOT NULL,
  previous_sha256 TEXT NOT NULL,
  sha256 TEXT NOT NULL);
CREATE INDEX records_serial ON records (serial, time);
CREATE INDEX records_firmware_sha256 ON records (firmware_sha256, time);
CREATE INDEX records_time ON records (time);
PRAGMA user_version = 1;
)";

// From version 1 to 2: the signature's fields, and the chain's head, so
// that a last row removed is seen.
constexpr const char* SCHEMA_2 = R"(
ALTER TABLE records ADD COLUMN signature TEXT;
ALTER TABLE records ADD COLUMN signed_by TEXT;
ALTER TABLE records ADD COLUMN signed_release TEXT;
CREATE TABLE chain_head (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  seq INTEGER NOT NULL,
  sha256 TEXT NOT NULL);
INSERT INTO chain_head (one, seq, sha256)
  SELECT 1, seq, sha256 FROM records ORDER BY seq DESC LIMIT 1;
PRAGMA user_version = 2;
)";

constexpr const char* FIRST_PREVIOUS = "0000000000000000000000000000000000000000000000000000000000000000";

// Runs step again while another writer holds the database, up to
// HISTORY_BUSY_MS in all. SQLite's own wait does not cover every such case:
// a database being made, or turned to WAL, by another process at the same
// moment answers "locked" at once.
// The code of the last statement Execute saw fail, kept past a ROLLBACK.
thread_local int lastFailure = SQLITE_OK;

template <typename Step>
bool Waiting(Step step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HISTORY_BUSY_MS);
  for (;;) {
    lastFailure = SQLITE_OK;
    if (step()) return true;
    const int code = lastFailure & 0xff;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string ErrorText(int error) {
  char text[128];
  return strerror_r(error, text, sizeof text);
}

bool Execute(sqlite3* db, const char* sql, std::string* why) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  lastFailure = sqlite3_extended_errcode(db);
  *why = HistoryError(db);
  return false;
}

}  // namespace

std::string HistoryError(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db);
  std::string text = sqlite3_errmsg(db);
  // SQLite names a full disk and a read-only file; say the system's cause too.
  const int system = sqlite3_system_errno(db);
  if (system != 0 && (code & 0xff) != SQLITE_BUSY) text += " (" + ErrorText(system) + ")";
  return text;
}

HistoryStore::~HistoryStore() {
  sqlite3_close_v2(m_db);
}

bool HistoryStore::OpenWith(const std::string& path, int flags, std::string* why) {
  if (sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    *why = m_db != nullptr ? HistoryError(m_db) : "out of memory";
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    return false;
  }
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_timeout(m_db, HISTORY_BUSY_MS);
  return true;
}

bool HistoryStore::Open(const std::string& path, std::string* why) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    // A user's state stays the user's own.
    std::filesystem::create_directories(folder, error);
    if (error) {
      *why = "cannot make " + folder.string() + ": " + error.message();
      return false;
    }
    ::chmod(folder.c_str(), 0700);
  }
  // SQLite says only that it cannot open a database it may not make.
  if (!std::filesystem::exists(path, error) && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
    *why =
        "cannot write in " + (folder.empty() ? std::string(".") : folder.string()) + ": " + ErrorText(errno);
    return false;
  }
  if (!OpenWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, why)) return false;
  // Each record is on the disk when its transaction ends.
  const bool ready = Waiting([&] {
    return Execute(m_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", why) && Migrate(why);
  });
  if (!ready) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    return false;
  }
  return true;
}

bool HistoryStore::OpenToRead(const std::string& path, std::string* why) {
  if (!OpenWith(path, SQLITE_OPEN_READONLY, why)) return false;
  const int version = SchemaVersion();
  if (version < 1 || version > HISTORY_SCHEMA) {
    *why = version < 1 ? "not a history database"
                       : "written by a newer version (schema " + std::to_string(version) + ")";
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    return false;
  }
  return true;
}

int HistoryStore::SchemaVersion() const {
  SqliteStatement statement(m_db, "PRAGMA user_version");
  return statement.Step() == SQLITE_ROW ? static_cast<int>(statement.Integer(0)) : -1;
}

// Each step in a transaction of its own that first looks again: several
// writers may open an old database at once.
bool HistoryStore::Migrate(std::string* why) {
  for (;;) {
    if (!Execute(m_db, "BEGIN IMMEDIATE", why)) return false;
    const int version = SchemaVersion();
    const char* step = version == 0 ? SCHEMA_1 : version == 1 ? SCHEMA_2 : nullptr;
    if (version > HISTORY_SCHEMA)
      *why = "written by a newer version (schema " + std::to_string(version) + ")";
    if (step == nullptr) {
      Execute(m_db, "COMMIT", why);
      return version <= HISTORY_SCHEMA;
    }
    if (!Execute(m_db, step, why) || !Execute(m_db, "COMMIT", why)) {
      sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  }
}

bool HistoryStore::Append(std::span<HistoryEntry> entries, std::string* why) {
  return Waiting([&] {
    if (!Execute(m_db, "BEGIN IMMEDIATE", why)) return false;
    if (AppendInTransaction(entries, why) && Execute(m_db, "COMMIT", why)) return true;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  });
}

bool HistoryStore::AppendInTransaction(std::span<HistoryEntry> entries, std::string* why) {
  std::int64_t row = 0;
  std::string previous = FIRST_PREVIOUS;
  {
    SqliteStatement head(m_db, "SELECT seq, sha256 FROM chain_head");
    if (head.Step() == SQLITE_ROW) {
      row = head.Integer(0);
      previous = head.Text(1);
    }
  }
  SqliteStatement insert(m_db, INSERT_RECORD);
  SqliteStatement moveHead(m_db,
                           "INSERT INTO chain_head (one, seq, sha256) VALUES (1, ?1, ?2) "
                           "ON CONFLICT (one) DO UPDATE SET seq = ?1, sha256 = ?2");
  if (!insert.IsValid() || !moveHead.IsValid()) {
    *why = HistoryError(m_db);
    return false;
  }
  for (HistoryEntry& entry : entries) {
    entry.row = ++row;
    entry.previousSha256 = previous;
    entry.sha256 = RowSha256(entry);
    BindRecord(insert, entry);
    if (insert.Step() != SQLITE_DONE) {
      *why = HistoryError(m_db);
      return false;
    }
    insert.Reset();
    previous = entry.sha256;
  }
  moveHead.Bind(1, row);
  moveHead.Bind(2, previous);
  if (moveHead.Step() != SQLITE_DONE) {
    *why = HistoryError(m_db);
    return false;
  }
  return true;
}

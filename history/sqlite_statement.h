/*
 * Wraps the SQLite calls that prepare, bind, step and read one statement. A caller prepares
 * through the constructor, checks IsValid where it wants the error, binds, then steps; the column
 * readers have a value only while the last Step gave SQLITE_ROW. Running it again takes a Reset
 * before the new binds.
 */
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

// One prepared statement, finalized however its scope ends. Binds count
// from 1, as SQLite's do; columns from 0.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
  ~SqliteStatement() { sqlite3_finalize(m_statement); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool IsValid() const { return m_statement != nullptr; }
  void Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go before Step.
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, const std::optional<std::string>& text) {
    // Left unbound, a parameter reads as NULL.
    if (text) Bind(index, *text);
  }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
  void Bind(int index, double value) { sqlite3_bind_double(m_statement, index, value); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return m_statement != nullptr ? sqlite3_step(m_statement) : SQLITE_MISUSE; }
  void Reset() {
    sqlite3_reset(m_statement);
    // A reset alone keeps the old values; without this, an absent optional would store the
    // previous row's.
    sqlite3_clear_bindings(m_statement);
  }

  bool IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return text != nullptr
               ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
               : std::string();
  }
  std::optional<std::string> OptionalText(int column) const {
    // The type is asked first, as SQLite leaves it undefined once Text has converted the column.
    return IsNull(column) ? std::nullopt : std::optional<std::string>(Text(column));
  }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(m_statement, column); }
  double Real(int column) const { return sqlite3_column_double(m_statement, column); }

 private:
  sqlite3_stmt* m_statement = nullptr;
};

/*
 * Gives tests a scratch folder with a database path in it, repeatable records and a way to run raw
 * SQL past the store. The folder lives as long as its HistoryFolder object, so stores and paths
 * must not outlive it. SampleRecord depends only on its arguments, which lets tests work out
 * expected values by hand.
 */
#pragma once
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "history/history_store.h"
#include "history/unit_record.h"

// A history of its own in a temporary folder, removed after the test, and
// records that differ by unit and time.
class HistoryFolder {
 public:
  HistoryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvox-history-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer.
    folder = ::mkdtemp(pattern.data());
  }
  ~HistoryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string Path(const char* name = "history.sqlite") const { return (folder / name).string(); }
  std::filesystem::path folder;
};

inline UnitRecord SampleRecord(int n, const std::string& serial) {
  UnitRecord record;
  char time[40];
  // One step of n is one second plus one millisecond: 601 gives 00:10:01.601.
  std::snprintf(time, sizeof time, "2027-01-04T%02d:%02d:%02d.%03dZ", n / 3600 % 24, n / 60 % 60, n % 60,
                n % 1000);
  record.time = time;
  record.port = "1-" + std::to_string(n % 16 + 1);
  record.serial = serial;
  record.toolVersion = "1.10";
  record.firmware = "/srv/firmware/Kelvox_Ver110_Main.hex";
  record.firmwareSha256 = std::string(64, static_cast<char>('a' + n % 6));
  record.check = CheckRange{0x9D000000, 0x2E400, static_cast<std::uint16_t>(0x1A2B + n)};
  record.signature = "unsigned";
  record.bootloader = "1.10";
  // Samples 4, 9, 14 and so on are the failures.
  record.verdict = n % 5 == 4 ? "no-response" : "updated";
  record.status = n % 5 == 4 ? 74 : 0;
  record.seconds = 1.25 + n / 8.0;
  return record;
}

// Runs one statement on the database as a hand would.
inline void Edit(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The text is copied before sqlite3_free releases it.
    std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + text);
  }
  sqlite3_close(db);
}

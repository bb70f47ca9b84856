#pragma once
#include <string>

#include "history/history_entry.h"
#include "history/sqlite_statement.h"

// The records table's columns as the store writes them and every reader
// reads them back, in one order.

constexpr const char* INSERT_RECORD =
    "INSERT INTO records (seq, time, tool_version, port, serial, firmware, firmware_sha256, check_start, "
    "check_length, check_crc, signature, signed_by, signed_release, bootloader, verdict, status, duration_s, "
    "host, previous_sha256, sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, "
    "?16, ?17, ?18, ?19, ?20)";

void BindRecord(SqliteStatement& insert, const HistoryEntry& entry);

// The columns to select, in ReadEntry's order, for a database of schema
// version: a field its schema lacks reads as absent.
std::string SelectColumns(int version);
HistoryEntry ReadEntry(const SqliteStatement& select);

/*
 * Carries a history entry into the 20 columns of the records table and back. Binding counts from 1
 * and reading from 0, so parameter 8 comes back as column 7; a new column has to take the same
 * place in INSERT_RECORD, BindRecord, SelectColumns and ReadEntry. VerifyChain feeds what is read
 * back to RowSha256, so a field that comes back altered no longer fits its row's digest.
 */
#include "history/history_columns.h"

void BindRecord(SqliteStatement& insert, const HistoryEntry& entry) {
  const UnitRecord& record = entry.record;
  insert.Bind(1, entry.row);
  insert.Bind(2, record.time);
  insert.Bind(3, record.toolVersion);
  insert.Bind(4, record.port);
  insert.Bind(5, record.serial);
  insert.Bind(6, record.firmware);
  insert.Bind(7, record.firmwareSha256);
  // Parameters left unbound on a fresh statement are NULL in SQLite, which ReadEntry takes as a
  // record without a check.
  if (record.check) {
    insert.Bind(8, static_cast<std::int64_t>(record.check->start));
    insert.Bind(9, static_cast<std::int64_t>(record.check->length));
    insert.Bind(10, static_cast<std::int64_t>(record.check->crc));
  }
  insert.Bind(11, record.signature);
  insert.Bind(12, record.signedBy);
  insert.Bind(13, record.signedRelease);
  insert.Bind(14, record.bootloader);
  insert.Bind(15, record.verdict);
  insert.Bind(16, static_cast<std::int64_t>(record.status));
  insert.Bind(17, record.seconds);
  insert.Bind(18, entry.host);
  insert.Bind(19, entry.previousSha256);
  insert.Bind(20, entry.sha256);
}

std::string SelectColumns(int version) {
  // The three NULLs keep the later columns in place: bootloader is column 13 for either schema.
  const char* signature = version >= 2 ? "signature, signed_by, signed_release" : "NULL, NULL, NULL";
  return std::string(
             "seq, time, tool_version, port, serial, firmware, firmware_sha256, check_start, check_length, "
             "check_crc, ") +
         signature + ", bootloader, verdict, status, duration_s, host, previous_sha256, sha256";
}

HistoryEntry ReadEntry(const SqliteStatement& select) {
  HistoryEntry entry;
  UnitRecord& record = entry.record;
  entry.row = select.Integer(0);
  record.time = select.Text(1);
  record.toolVersion = select.Text(2);
  record.port = select.OptionalText(3);
  record.serial = select.OptionalText(4);
  record.firmware = select.Text(5);
  record.firmwareSha256 = select.OptionalText(6);
  // check_start alone decides, since BindRecord sets the three together or not at all; the casts
  // undo its widening to 64 bits.
  if (!select.IsNull(7)) {
    record.check = CheckRange{static_cast<std::uint32_t>(select.Integer(7)),
                              static_cast<std::uint32_t>(select.Integer(8)),
                              static_cast<std::uint16_t>(select.Integer(9))};
  }
  record.signature = select.OptionalText(10);
  record.signedBy = select.OptionalText(11);
  record.signedRelease = select.OptionalText(12);
  record.bootloader = select.OptionalText(13);
  record.verdict = select.Text(14);
  record.status = static_cast<int>(select.Integer(15));
  record.seconds = select.Real(16);
  entry.host = select.Text(17);
  entry.previousSha256 = select.Text(18);
  entry.sha256 = select.Text(19);
  return entry;
}

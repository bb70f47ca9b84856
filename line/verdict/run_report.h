#pragma once
#include <chrono>
#include <string>

#include "app/run_verdict.h"
#include "files/replacing_file.h"
#include "firmware/firmware_facts.h"
#include "history/unit_record.h"

// The record --report keeps: one JSON object per unit flashed, one a line,
// appended as each verdict falls. A parent process that runs one child per
// unit can write its children's records through the same file: each line
// goes out in one append and is on the disk before Append returns.

// A record with what is known before the unit's run: the tool's version and
// the firmware file's absolute path. What the file holds comes from the
// load alone (NameFirmware): a run refused before it has none.
UnitRecord FirmwareRecord(const std::string& firmwarePath);
// The file's SHA-256 and check range, as the load read them.
void NameFirmware(UnitRecord& record, const FirmwareFacts& facts);
// The unit's port and serial, as its listing names them. A unit of the
// built-in virtual rack (inProcess) sits on no port of this machine: its
// records say "virtual" there, so that none is read as a real unit's.
void NameUnit(UnitRecord& record, const std::string& usbPort, const std::string& serial, bool inProcess);

// Completes the record as the verdict falls: its time, status, the status's
// word and the duration from started.
void CloseRecord(UnitRecord& record, int status, bool dryRun, std::chrono::steady_clock::time_point started);

// The record as one line of JSON, its end included. The check start and CRC
// are hex strings ("0x9D000000", "0x1A2B"), as people read them; the length
// is a number of bytes.
std::string ReportLine(const UnitRecord& record);

// The time in UTC as ISO 8601 with milliseconds ("2024-05-01T12:00:00.250Z").
std::string UtcTimestamp();

class RunReportFile {
 public:
  RunReportFile() = default;
  ~RunReportFile();
  RunReportFile(const RunReportFile&) = delete;
  RunReportFile& operator=(const RunReportFile&) = delete;

  // Opens path to append, where the kernel resolves it (FindOutputPlace).
  // A file not there yet is made only with its first record whole in it, so
  // that a full disk leaves no empty file. False with *why, also when path
  // is the firmware file, which a record would spoil.
  bool Open(const std::string& path, const std::string& firmwarePath, std::string* why);
  bool IsOpen() const { return m_fd >= 0 || !m_path.empty(); }
  // Appends the record's line and syncs it to the disk. False with *why.
  bool Append(const UnitRecord& record, std::string* why);

 private:
  bool OpenExisting(const OutputPlace& place, std::string* why);
  bool AppendFirst(const std::string& line, std::string* why);
  bool Append(std::string line, std::string* why);

  int m_fd = -1;
  // Until the file is made: its path, and its first record's part.
  std::string m_path;
  ReplacingFile m_first;
};

#pragma once
// The updater window's log of an update, line by line, as the window writes
// it and every front end shows it: the load, the file's own line, the
// connection up to the unit's bootloader version, then the run.
#include <gmock/gmock.h>

#include <string>
#include <vector>

using LogLine = ::testing::Matcher<const std::string&>;

inline const std::vector<std::string> LOAD_LOG = {"Loading Hex file...", "Hex file loaded successfully"};
inline const std::vector<std::string> CONNECT_LOG = {
    "Open Device...",
    "Device opened successfully",
    "Connecting Device...",
    "Device connected successfully",
    "Bootloader Firmware Version: 1.10",
};
// From the erase to a verified unit.
inline const std::vector<std::string> RUN_LOG = {
    "Erace Flash...",        "Flash erased successfully", "Write Flash...",
    "Programming completed", "Verify Flash...",           "Verification successfull",
};

// The line after the load: the file's name, its two sizes and its check CRC.
inline LogLine FileLine(const std::string& nameRegex = "[^,]+") {
  return ::testing::MatchesRegex("File: " + nameRegex +
                                 ", [0-9]+ (KiB|bytes) file, [0-9]+ (KiB|bytes) image, CRC 0x[0-9A-F]{4}");
}

inline std::vector<std::string> Joined(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

inline std::vector<LogLine> Joined(std::vector<LogLine> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The load, the file's line and the connection.
inline std::vector<LogLine> StartLog(const std::string& nameRegex = "[^,]+") {
  std::vector<LogLine> lines(LOAD_LOG.begin(), LOAD_LOG.end());
  lines.push_back(FileLine(nameRegex));
  return Joined(lines, CONNECT_LOG);
}

// A whole update's log to the verified unit, the file's line included.
inline std::vector<LogLine> UpdateLog(const std::string& nameRegex = "[^,]+") {
  return Joined(StartLog(nameRegex), RUN_LOG);
}

// The line after the bootloader's version for a unit that names its serial:
// what the history knows of it.
inline LogLine HistoryLine() {
  return ::testing::MatchesRegex("Last update of this unit: .+");
}

// A whole update's log of a unit that names its serial.
inline std::vector<LogLine> SerialUpdateLog(const std::string& nameRegex = "[^,]+") {
  std::vector<LogLine> lines = StartLog(nameRegex);
  lines.push_back(HistoryLine());
  return Joined(lines, RUN_LOG);
}

// The same without the file's line.
inline std::vector<std::string> UpdateLogWithoutFileLine() {
  return Joined(Joined(LOAD_LOG, CONNECT_LOG), RUN_LOG);
}

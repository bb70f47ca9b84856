/*
 * Turns the history's last record of a unit into one line of text. The function that
 * LastUpdateFromHistory returns finds the unit's serial by its path in the platform's listing,
 * then LineOf queries the history for that serial and words the result.
 */
#include "app/unit_history_line.h"

#include <filesystem>

#include "history/history_query.h"

namespace {

constexpr const char* LEAD = "Last update of this unit: ";

std::string LineOf(const std::string& historyPath, const std::string& serial) {
  std::error_code error;
  if (!std::filesystem::exists(historyPath, error)) return std::string(LEAD) + "none recorded";
  HistoryStore store;
  UnitHistory known;
  std::string why;
  if (!store.OpenToRead(historyPath, &why) || !QueryUnit(store, serial, known, &why)) return {};
  if (!known.last) return std::string(LEAD) + "none recorded";
  const HistoryEntry& last = *known.last;
  const UnitRecord& record = last.record;
  // "2027-01-04T16:05:09.250Z" as "2027-01-04 16:05 UTC".
  std::string line = LEAD + record.time.substr(0, 10) + ' ' + record.time.substr(11, 5) + " UTC on " +
                     last.host + ", " + record.verdict;
  // A signed release is preferred, then the first 12 characters of the file's hash; with neither,
  // the line ends at the verdict.
  if (record.signedRelease) return line + ", release " + *record.signedRelease;
  if (record.firmwareSha256) return line + ", file SHA-256 " + record.firmwareSha256->substr(0, 12);
  return line;
}

}  // namespace

LastUpdateLine LastUpdateFromHistory(IHidPlatform& platform, std::string historyPath) {
  // platform is held by reference and must outlive the returned function; the history path is
  // moved into it.
  return [&platform, path = std::move(historyPath)](const std::string& unitPath) -> std::string {
    for (const HidInterfaceInfo& unit : platform.Enumerate()) {
      if (unit.path == unitPath && !unit.serialNumber.empty()) return LineOf(path, unit.serialNumber);
    }
    return {};
  };
}

#include "tools/station/unit_known.h"

#include <filesystem>

#include "history/history_query.h"

QString KnownOfUnit(const std::string& historyPath, const std::string& serial) {
  std::error_code error;
  if (serial.empty() || !std::filesystem::exists(historyPath, error))
    return serial.empty() ? QString() : QStringLiteral("No update before");
  HistoryStore store;
  UnitHistory known;
  std::string why;
  if (!store.OpenToRead(historyPath, &why) || !QueryUnit(store, serial, known, &why)) return {};
  if (!known.last) return QStringLiteral("No update before");
  const UnitRecord& last = known.last->record;
  // The release a signature named, else the start of the file's SHA-256.
  const std::string release = last.signedRelease    ? "release " + *last.signedRelease
                              : last.firmwareSha256 ? "file " + last.firmwareSha256->substr(0, 12)
                                                    : "no file";
  // "2027-01-04T16:05:09.250Z" as "2027-01-04 16:05 UTC".
  const std::string when = last.time.substr(0, 10) + ' ' + last.time.substr(11, 5) + " UTC";
  return QStringLiteral("%1 update%2 before; last: %3, %4, %5")
      .arg(known.updates)
      .arg(known.updates == 1 ? "" : "s")
      .arg(QString::fromStdString(last.verdict), QString::fromStdString(release),
           QString::fromStdString(when));
}

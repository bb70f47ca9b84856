#pragma once
#include <string>

#include "history/history_store.h"
#include "history/unit_record.h"
#include "line/options/line_options.h"

// Every verdict's record also goes to the bench's history and, where
// journald runs and the unit is a real one, to the system journal: the
// built-in virtual units (demonstrations, tests) are no plant's business. A
// history that cannot be written never changes the verdict: Write says why,
// and the run says so.
class VerdictHistory {
 public:
  // The history options asks for: --history FILE, none with --no-history,
  // or the default (DefaultHistoryPath).
  explicit VerdictHistory(const LineOptions& options);

  // The database's path; empty with --no-history.
  const std::string& Path() const { return m_path; }
  // Writes the record's row (the database opened at the first) and its
  // journal entry. False with *why when the row cannot be written.
  bool Write(const UnitRecord& record, std::string* why);

 private:
  std::string m_path;
  std::string m_host;
  bool m_journal;
  HistoryStore m_store;
};

// The journal's PRIORITY for a status, by its seriousness: information for
// a good end, a notice for a stop someone asked for, an error for what a
// unit did or a fault of the tool, a warning for the rest.
int JournalPriority(int status);

// Where options take the history from; empty with --no-history.
std::string HistoryPathOf(const LineOptions& options);

// The signed release the history last gave the unit of this serial, which
// an older one may not replace; empty with --allow-downgrade, without a
// history or a serial, or where none is known.
std::string NewestReleaseOf(const LineOptions& options, const std::string& serial);

#pragma once
// What a run of the updater window leaves in the bench's history and the
// journal: its verdict's record, as kelvox-flash writes one for each run.
#include <chrono>
#include <string>

#include "app/run_phase.h"
#include "app/run_verdict.h"
#include "hid/hid_platform.h"
#include "history/unit_record.h"
#include "line/verdict/verdict_history.h"

class WindowRecord {
 public:
  // firmwarePath: the file the window was given, or the one beside it;
  // options: where the history is, and whether the units are virtual.
  WindowRecord(IHidPlatform& platform, const std::string& firmwarePath, const LineOptions& options);

  // What the window tells of its run, for the record.
  RunObserver Observer();
  // Writes the record of the verdict the window ended with; a window closed
  // before its run (none, or cancelled) has none. False with *why.
  bool Write(RunVerdict verdict, std::string* why);
  const std::string& HistoryPath() const { return m_history.Path(); }

 private:
  IHidPlatform& m_platform;
  std::chrono::steady_clock::time_point m_started;
  UnitRecord m_record;
  VerdictHistory m_history;
  bool m_inProcess;
};

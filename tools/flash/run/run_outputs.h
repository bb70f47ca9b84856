#pragma once
// What one run leaves behind besides the unit: the --save-flash dump, the
// --report record, the history's row and journal entry, the --log trace, the --json record and the verdict
// event to a parent. Opened before any wait or unit, so that an output that cannot be written is known at
// once and leaves nothing behind; committed or discarded once the window's run has ended.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/virtual_unit.h"
#include "hid/hid_platform.h"
#include "line/children/unit_events.h"
#include "line/units/unit_flash_files.h"
#include "line/verdict/exit_status.h"
#include "line/verdict/run_report.h"
#include "line/verdict/verdict_history.h"
#include "tools/flash/options/flash_options.h"
#include "tools/flash/run/flash_session.h"
#include "tools/flash/run/link_trace.h"
#include "tools/flash/run/trace_log.h"

class RunOutputs {
 public:
  // started: when the process began, from which the record's time runs.
  RunOutputs(const FlashOptions& options, const std::string& firmwarePath, UnitEventWriter& events,
             std::chrono::steady_clock::time_point started);

  // Opens every output asked for; the status to end with, said on standard
  // error, when one cannot be written.
  std::optional<FlashExit> Open();
  // The record names the unit the run sees by its port and serial.
  void NameUnit(IHidPlatform& platform, const std::string& path);
  // Where -v and --log take the link's trace; empty for none.
  std::vector<LinkTrace::Sink> TraceSinks();
  // A wait for the unit that ended the run: one that a signal ended is on
  // the record too, with no unit.
  FlashExit WaitEnded(FlashExit status);
  // After the window's run: the dump written (from the flashed virtual
  // unit, if any), the trace and the record committed. A good update that
  // could not leave all of them behind ends CannotSave, said on standard
  // error after out is flushed.
  FlashExit Commit(FlashExit status, const FlashRunOutcome& outcome, VirtualUnit* flashedVirtual,
                   std::ostream& out);
  // The run's end, however it ends: the verdict to a parent, the --json
  // record on standard output. lastPhase: the phase the run reached.
  FlashExit End(FlashExit status, UnitPhase lastPhase = UnitPhase::Loading);

 private:
  // Completes the record and appends it to the --report file and the
  // history; false, said on standard error, when the --report file cannot
  // take it. A history that cannot is said too, and changes nothing else.
  bool AppendRecord(FlashExit status);

  const FlashOptions& m_options;
  const std::string m_firmwarePath;
  UnitEventWriter& m_events;
  std::chrono::steady_clock::time_point m_started;
  UnitRecord m_record;
  bool m_recorded = false;  // the record is stamped and written
  FlashDumpFile m_dump;
  RunReportFile m_report;
  VerdictHistory m_history;
  TraceLog m_log;
};

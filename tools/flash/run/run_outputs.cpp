/*
 * Looks after what a run leaves behind: the flash dump, the report, the log, the history and the
 * JSON line. Open comes first, because TraceSinks adds the log only when it is open. NameUnit and
 * Commit fill in the one shared m_record, AppendRecord closes and stores it, and End prints it
 * under --json. Commit may change the status, so End should be given the status Commit returned.
 */
#include "tools/flash/run/run_outputs.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "line/children/flash_program.h"

namespace {

void WriteToStandardError(std::string_view line) {
  // Written by length, since a string_view need not end in a null character.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void SayUnwritable(const char* option, const std::string& path, const std::string& why) {
  std::cerr << PROGRAM << ": " << option << ' ' << path << ": " << why << '\n';
}

}  // namespace

RunOutputs::RunOutputs(const FlashOptions& options, const std::string& firmwarePath, UnitEventWriter& events,
                       std::chrono::steady_clock::time_point started)
    : m_options(options),
      m_firmwarePath(firmwarePath),
      m_events(events),
      m_started(started),
      m_record(FirmwareRecord(firmwarePath)),
      m_history(options) {}

// Stops at the first file that does not open, so the ones after it are not touched.
std::optional<FlashExit> RunOutputs::Open() {
  std::string why;
  if (!m_options.saveFlashPath.empty() && !m_dump.Open(m_options.saveFlashPath, &why)) {
    SayUnwritable("--save-flash", m_options.saveFlashPath, why);
    return FlashExit::CannotSave;
  }
  if (!m_options.reportPath.empty() && !m_report.Open(m_options.reportPath, m_firmwarePath, &why)) {
    SayUnwritable("--report", m_options.reportPath, why);
    return FlashExit::CannotSave;
  }
  if (!m_options.logPath.empty() && !m_log.Open(m_options.logPath, &why)) {
    SayUnwritable("--log", m_options.logPath, why);
    return FlashExit::CannotSave;
  }
  return std::nullopt;
}

void RunOutputs::NameUnit(IHidPlatform& platform, const std::string& path) {
  for (const HidInterfaceInfo& unit : platform.Enumerate()) {
    // The call below needs its leading :: to reach the free function, which this member's name
    // would otherwise hide.
    if (unit.path != path) continue;
    ::NameUnit(m_record, unit.usbPort, unit.serialNumber, m_options.InProcessUnits());
  }
}

std::vector<LinkTrace::Sink> RunOutputs::TraceSinks() {
  std::vector<LinkTrace::Sink> sinks;
  // Verbosity 1 traces to standard error without bytes, and 2 adds the bytes there and in the log.
  // At 0 an open log still gets its lines, without bytes.
  const bool bytes = m_options.verbosity > 1;
  if (m_options.verbosity > 0) sinks.push_back({WriteToStandardError, bytes});
  // The sink captures this, so the RunOutputs must outlive the trace that uses it.
  if (m_log.IsOpen()) sinks.push_back({[this](std::string_view line) { m_log.Write(line); }, bytes});
  return sinks;
}

FlashExit RunOutputs::WaitEnded(FlashExit status) {
  // Only an interrupted wait is recorded here. Other statuses pass through with m_recorded still
  // false, and End then closes the record itself if --json needs it.
  if (IsInterruptStatus(static_cast<int>(status))) AppendRecord(status);
  return status;
}

FlashExit RunOutputs::Commit(FlashExit status, const FlashRunOutcome& outcome, VirtualUnit* flashedVirtual,
                             std::ostream& out) {
  if (outcome.file) NameFirmware(m_record, *outcome.file);
  m_record.bootloader = outcome.unit.BootloaderVersion();
  if (outcome.interrupted) m_dump.Discard();

  // What a good update could not leave behind; the run's last line says so.
  std::vector<std::string> unwritten;
  std::string why;
  // The window and its link are gone, so no worker touches the unit any more.
  if (flashedVirtual != nullptr && !m_options.saveFlashPath.empty() && !outcome.interrupted &&
      !m_dump.Write(flashedVirtual->Model(), &why)) {
    SayUnwritable("--save-flash", m_options.saveFlashPath, why);
    unwritten.push_back("the --save-flash file");
  }
  // The log is committed before the record is appended, so that a failure here can still change
  // the status the record carries.
  if (m_log.IsOpen() && !m_log.Commit(&why)) {
    SayUnwritable("--log", m_options.logPath, why);
    unwritten.push_back("the --log file");
  }
  // Kept apart because status may become CannotSave before the final test needs to know whether
  // the unit was updated.
  const bool updated = status == FlashExit::Updated;
  // The record says the status the run ends with.
  if (updated && !unwritten.empty()) status = FlashExit::CannotSave;
  // A failure here comes too late for the record, which is already closed with the earlier status;
  // only the returned status tells of it.
  if (!AppendRecord(status)) unwritten.push_back("its --report record");
  out.flush();
  // A run that did not update keeps its own status, even if a file could not be written.
  if (!updated || unwritten.empty()) return status;
  std::string list = unwritten.front();
  for (std::size_t i = 1; i < unwritten.size(); ++i) {
    // Three entries read "the --save-flash file, the --log file and its --report record"; two are
    // joined by "and" alone.
    list += (i + 1 == unwritten.size() ? " and " : ", ") + unwritten[i];
  }
  std::cerr << PROGRAM << ": the unit is updated and verified, but " << list << " could not be written\n";
  return FlashExit::CannotSave;
}

FlashExit RunOutputs::End(FlashExit status, UnitPhase lastPhase) {
  const int code = static_cast<int>(status);
  if (m_events.IsOpen()) {
    m_events.Send(
        VerdictEvent(std::string(ExitWord(code, m_options.dryRun)), code, lastPhase,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count()));
  }
  if (m_options.json) {
    // The record the history and --report keep, as they keep it; a status
    // that came after it (a record that could not be written) is the run's.
    if (!m_recorded) {
      CloseRecord(m_record, code, m_options.dryRun, m_started);
    } else {
      // The record was closed when it was stored, so only its status and verdict follow the final
      // code.
      m_record.status = code;
      m_record.verdict = ExitWord(code, m_options.dryRun);
    }
    std::cout << ReportLine(m_record) << std::flush;
  }
  return status;
}

bool RunOutputs::AppendRecord(FlashExit status) {
  CloseRecord(m_record, static_cast<int>(status), m_options.dryRun, m_started);
  m_recorded = true;
  std::string why;
  // A history that cannot be written is only a warning and does not affect the result; a failed
  // report append returns false.
  if (!m_history.Write(m_record, &why)) {
    std::cerr << PROGRAM << ": history " << m_history.Path() << ": " << why << "; the verdict stands\n";
  }
  // No open report counts as success, since there is nothing to append to.
  if (!m_report.IsOpen() || m_report.Append(m_record, &why)) return true;
  SayUnwritable("--report", m_options.reportPath, why);
  return false;
}

#include "tools/flash/run/single_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "emulator/bootloader_model.h"
#include "files/replacing_file.h"
#include "line/children/flash_program.h"
#include "line/units/unit_choice.h"
#include "line/units/unit_flash_files.h"
#include "line/verdict/run_report.h"
#include "tools/flash/run/console_view.h"
#include "tools/flash/run/flash_session.h"
#include "tools/flash/run/link_trace.h"
#include "tools/flash/run/wait_for_unit.h"
#include "tools/flash/signals/interrupt.h"
#include "tools/flash/units/unit_list.h"

namespace {

// How the run shows its progress on stream (the descriptor fd): a bar on a
// terminal that can take one, plain lines otherwise, as --progress asks; none
// for a parent that has it as events. A trace on standard error (-v) would
// break into a bar, so with it the progress is lines unless a bar is asked.
ConsoleView::Options ViewOptions(const FlashOptions& options, bool toParent, int fd) {
  ConsoleView::Options view;
  view.quiet = options.quiet;
  view.oneTerminal = OneTerminal(fd, STDERR_FILENO);
  if (toParent || options.progress == ProgressStyle::None) {
    view.mode = ConsoleView::Mode::LinesOnly;
    return view;
  }
  const bool bar = options.progress == ProgressStyle::Bar ||
                   (options.progress == ProgressStyle::Auto && TakesBar(fd) && options.verbosity == 0);
  if (!bar) return view;
  winsize size{};
  const int columns = ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  ConsoleView::Options terminal = TerminalBar(columns);
  terminal.quiet = options.quiet;
  terminal.oneTerminal = view.oneTerminal;
  return terminal;
}

void WriteToStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// --log: the trace, whole under its name once the run has ended.
class TraceLog {
 public:
  bool Open(const std::string& path, std::string* why) { return m_file.Open(path, why); }
  bool IsOpen() const { return !m_file.Target().empty(); }
  void Write(std::string_view line) {
    if (m_fault.empty()) m_file.Write(line.data(), line.size(), &m_fault);
  }
  bool Commit(std::string* why) {
    if (!m_fault.empty()) {
      *why = m_fault;
      m_file.Discard();
      return false;
    }
    return m_file.Commit(why);
  }

 private:
  ReplacingFile m_file;
  std::string m_fault;  // the first write that failed
};

}  // namespace

FlashExit FlashOneUnit(AttachedUnits& attached, const FlashOptions& options, const std::string& firmwarePath,
                       const SigningPolicy& signing, UnitEventWriter& events,
                       std::chrono::steady_clock::time_point started) {
  UnitPhase lastPhase = UnitPhase::Loading;
  // --json: the record is printed as the run ends, however it ends.
  UnitRecord record = FirmwareRecord(firmwarePath);
  const auto end = [&](FlashExit status) {
    const int code = static_cast<int>(status);
    if (events.IsOpen()) {
      events.Send(
          VerdictEvent(std::string(ExitWord(code, options.dryRun)), code, lastPhase,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
    }
    if (options.json) {
      CloseRecord(record, code, options.dryRun, started);
      std::cout << ReportLine(record) << std::flush;
    }
    return status;
  };

  // Opened before any wait or unit, so that a refused file is known at once
  // and leaves nothing behind.
  FlashDumpFile dump;
  if (!options.saveFlashPath.empty()) {
    std::string why;
    if (!dump.Open(options.saveFlashPath, &why)) {
      std::cerr << PROGRAM << ": --save-flash " << options.saveFlashPath << ": " << why << '\n';
      return end(FlashExit::CannotSave);
    }
  }

  RunReportFile report;
  if (!options.reportPath.empty()) {
    std::string why;
    if (!report.Open(options.reportPath, firmwarePath, &why)) {
      std::cerr << PROGRAM << ": --report " << options.reportPath << ": " << why << '\n';
      return end(FlashExit::CannotSave);
    }
  }
  TraceLog log;
  if (!options.logPath.empty()) {
    std::string why;
    if (!log.Open(options.logPath, &why)) {
      std::cerr << PROGRAM << ": --log " << options.logPath << ": " << why << '\n';
      return end(FlashExit::CannotSave);
    }
  }
  // Completes the record and appends it; false, said on standard error, when
  // it cannot be written.
  const auto appendRecord = [&](FlashExit status) {
    CloseRecord(record, static_cast<int>(status), options.dryRun, started);
    std::string why;
    if (report.Append(record, &why)) return true;
    std::cerr << PROGRAM << ": --report " << options.reportPath << ": " << why << '\n';
    return false;
  };

  // Under --json standard output holds the record alone.
  std::ostream& out = options.json ? std::cerr : std::cout;
  ConsoleView view(out, std::cerr,
                   ViewOptions(options, events.IsOpen(), options.json ? STDERR_FILENO : STDOUT_FILENO));
  // The built-in virtual units are there from the start: nothing to wait for.
  // A choice waits for the unit it names.
  IHidPlatform& units = attached.Platform();
  if (options.wait && !attached.AllThere()) {
    ChosenUnitPlatform awaited(units, options.choice);
    if (const std::optional<FlashExit> ended =
            WaitForUnit(awaited, firmwarePath, signing, options.waitLimit, view)) {
      // A wait that a signal ended is on the record too, with no unit.
      if (report.IsOpen() && IsInterruptStatus(static_cast<int>(*ended))) {
        appendRecord(*ended);
      }
      return end(*ended);
    }
  }

  // From here on the run sees the chosen unit alone.
  const PinnedUnit pinned = PinUnit(units, options.choice, std::cerr);
  if (!pinned.platform) return end(pinned.failure);
  VirtualUnit* const flashedVirtual = attached.VirtualAt(pinned.path);
  for (const HidInterfaceInfo& unit : pinned.platform->Enumerate()) {
    if (unit.path != pinned.path) continue;
    if (!unit.usbPort.empty()) record.port = unit.usbPort;
    if (!unit.serialNumber.empty()) record.serial = unit.serialNumber;
  }

  std::vector<LinkTrace::Sink> sinks;
  if (options.verbosity > 0) sinks.push_back({WriteToStandardError, options.verbosity > 1});
  if (log.IsOpen())
    sinks.push_back({[&log](std::string_view line) { log.Write(line); }, options.verbosity > 1});
  std::optional<LinkTrace> trace;
  if (!sinks.empty()) trace.emplace(*pinned.platform, std::move(sinks), started);
  IHidPlatform& platform = trace ? *trace : *pinned.platform;

  // A line's child is pinned to the line's release; the pin is checked by
  // the window's load, after any wait, on the bytes it then writes.
  const FirmwarePin pin{options.expectSha256, events.IsOpen()};
  RunProgress progress;
  const FlashRunOutcome outcome =
      RunUpdaterWindow(platform, firmwarePath, pin, signing, options.dryRun, {view, progress, events});
  if (outcome.file) NameFirmware(record, *outcome.file);
  lastPhase = outcome.unit.Phase();
  FlashExit status = ExitForVerdict(outcome.verdict, outcome.stoppedAfterVersion);
  if (outcome.stoppedAfterVersion && outcome.verdict == RunVerdict::Cancelled) {
    view.VerdictLine("Dry run: the firmware file and the unit are ready; nothing was erased or written.");
  }

  if (outcome.interrupted) {
    status = ExitForInterrupt(CaughtInterrupt());
    std::cerr << PROGRAM << ": " << InterruptedUnitLine(CaughtInterrupt(), outcome.unit.State()) << '\n';
    dump.Discard();
  }

  // What a good update could not leave behind; the run's last line says so.
  const bool updated = status == FlashExit::Updated;
  std::vector<std::string> unwritten;
  const auto unsaved = [&](const std::string& option, const std::string& path, const std::string& why,
                           const std::string& what) {
    std::cerr << PROGRAM << ": " << option << ' ' << path << ": " << why << '\n';
    unwritten.push_back(what);
    if (updated) status = FlashExit::CannotSave;
  };
  // The window and its link are gone, so no worker touches the unit any more.
  if (flashedVirtual != nullptr && !options.saveFlashPath.empty() && !outcome.interrupted) {
    std::string why;
    if (!dump.Write(flashedVirtual->Model(), &why)) {
      unsaved("--save-flash", options.saveFlashPath, why, "the --save-flash file");
    }
  }
  if (log.IsOpen()) {
    std::string why;
    if (!log.Commit(&why)) unsaved("--log", options.logPath, why, "the --log file");
  }
  record.bootloader = outcome.unit.BootloaderVersion();
  if (report.IsOpen() && !appendRecord(status)) unwritten.push_back("its --report record");
  if (updated && !unwritten.empty()) status = FlashExit::CannotSave;
  out.flush();
  if (updated && !unwritten.empty()) {
    std::string list = unwritten.front();
    for (std::size_t i = 1; i < unwritten.size(); ++i) {
      list += (i + 1 == unwritten.size() ? " and " : ", ") + unwritten[i];
    }
    std::cerr << PROGRAM << ": the unit is updated and verified, but " << list << " could not be written\n";
  }
  return end(status);
}

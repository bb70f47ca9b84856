#include "tools/flash/run/single_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "emulator/bootloader_model.h"
#include "tools/flash/program.h"
#include "tools/flash/run/console_view.h"
#include "tools/flash/run/flash_session.h"
#include "tools/flash/run/unit_flash_files.h"
#include "tools/flash/run/wait_for_unit.h"
#include "tools/flash/signals/interrupt.h"
#include "tools/flash/units/unit_choice.h"
#include "tools/flash/units/unit_list.h"
#include "tools/flash/verdict/run_report.h"

namespace {

// A bar on a terminal, as wide as it allows; lines otherwise; no progress
// at all for a parent that has it as events.
ConsoleView StandardOutputView(bool toParent) {
  if (toParent) return ConsoleView(std::cout, ConsoleView::Mode::LinesOnly);
  if (::isatty(STDOUT_FILENO) != 1) return ConsoleView(std::cout, ConsoleView::Mode::Plain);
  winsize size{};
  const int columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  return ConsoleView(std::cout, ConsoleView::Mode::Terminal, BarWidthFor(columns));
}

}  // namespace

FlashExit FlashOneUnit(AttachedUnits& attached, const FlashOptions& options, const std::string& firmwarePath,
                       UnitEventWriter& events, std::chrono::steady_clock::time_point started) {
  UnitPhase lastPhase = UnitPhase::Loading;
  // Tells the parent the verdict, as the record has it.
  const auto sendVerdict = [&](FlashExit status) {
    if (!events.IsOpen()) return;
    const int code = static_cast<int>(status);
    events.Send(
        VerdictEvent(std::string(ExitWord(code, options.dryRun)), code, lastPhase,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
  };
  const auto end = [&](FlashExit status) {
    sendVerdict(status);
    return status;
  };

  // Opened before any wait or unit, so that a refused file is known at once
  // and leaves nothing behind.
  FlashDumpFile dump;
  if (!options.saveFlashPath.empty()) {
    std::string why;
    if (!dump.Open(options.saveFlashPath, firmwarePath, &why)) {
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
  UnitRecord record = report.IsOpen() ? FirmwareRecord(firmwarePath) : UnitRecord{};
  // Completes the record and appends it; false, said on standard error, when
  // it cannot be written.
  const auto appendRecord = [&](FlashExit status) {
    record.time = UtcTimestamp();
    record.status = static_cast<int>(status);
    record.verdict = ExitWord(record.status, options.dryRun);
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string why;
    if (report.Append(record, &why)) return true;
    std::cerr << PROGRAM << ": --report " << options.reportPath << ": " << why << '\n';
    return false;
  };

  ConsoleView view = StandardOutputView(events.IsOpen());
  // The built-in virtual units are there from the start: nothing to wait for.
  // A choice waits for the unit it names.
  IHidPlatform& units = attached.Platform();
  if (options.wait && !attached.AllThere()) {
    ChosenUnitPlatform awaited(units, options.choice);
    if (const std::optional<FlashExit> ended = WaitForUnit(awaited, firmwarePath, options.waitLimit, view)) {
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
  IHidPlatform& platform = *pinned.platform;
  VirtualUnit* const flashedVirtual = attached.VirtualAt(pinned.path);
  for (const HidInterfaceInfo& unit : platform.Enumerate()) {
    if (unit.path != pinned.path) continue;
    if (!unit.usbPort.empty()) record.port = unit.usbPort;
    if (!unit.serialNumber.empty()) record.serial = unit.serialNumber;
  }

  const FlashRunOutcome outcome = RunUpdaterWindow(platform, firmwarePath, options.dryRun, view, events);
  lastPhase = outcome.unit.Phase();
  FlashExit status = ExitForVerdict(outcome.verdict, outcome.stoppedAfterVersion);
  if (outcome.stoppedAfterVersion && outcome.verdict == RunVerdict::Cancelled) {
    std::cout << "Dry run: the firmware file and the unit are ready; nothing was erased or written.\n";
  }

  if (outcome.interrupted) {
    status = ExitForInterrupt(CaughtInterrupt());
    std::cerr << PROGRAM << ": " << InterruptedUnitLine(CaughtInterrupt(), outcome.unit.State()) << '\n';
    dump.Discard();
  }

  // What a good update could not leave behind; the run's last line says so.
  const bool updated = status == FlashExit::Updated;
  std::vector<std::string> unwritten;
  // The window and its link are gone, so no worker touches the unit any more.
  if (flashedVirtual != nullptr && !options.saveFlashPath.empty() && !outcome.interrupted) {
    std::string why;
    if (!dump.Write(flashedVirtual->Model(), &why)) {
      std::cerr << PROGRAM << ": --save-flash " << options.saveFlashPath << ": " << why << '\n';
      unwritten.push_back("the --save-flash file");
      if (updated) status = FlashExit::CannotSave;
    }
  }
  if (report.IsOpen()) {
    record.bootloader = outcome.unit.BootloaderVersion();
    if (!appendRecord(status)) {
      unwritten.push_back("its --report record");
      if (updated) status = FlashExit::CannotSave;
    }
  }
  std::cout.flush();
  if (updated && !unwritten.empty()) {
    std::cerr << PROGRAM << ": the unit is updated and verified, but " << unwritten.front()
              << (unwritten.size() > 1 ? " and " + unwritten.back() : std::string())
              << " could not be written\n";
  }
  return end(status);
}

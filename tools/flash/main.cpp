// kelvox-flash: the updater window's sequence, run from a terminal.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_directory.h"
#include "cli/standard_descriptors.h"
#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "emulator/virtual_unit_rack.h"
#include "firmware/flash_image.h"
#include "firmware/hex_file.h"
#include "hid/default_hid_platform.h"
#include "tools/flash/all_units.h"
#include "tools/flash/console_view.h"
#include "tools/flash/continuous_run.h"
#include "tools/flash/exit_status.h"
#include "tools/flash/flash_options.h"
#include "tools/flash/flash_session.h"
#include "tools/flash/interrupt.h"
#include "tools/flash/run_report.h"
#include "tools/flash/unit_choice.h"
#include "tools/flash/unit_flash_files.h"
#include "tools/flash/unit_list.h"
#include "tools/flash/wait_for_unit.h"
#include "version/product_version.h"

namespace {

constexpr const char* PROGRAM = "kelvox-flash";

int Status(FlashExit status) {
  return static_cast<int>(status);
}

int UsageError(const std::string& message) {
  std::cerr << PROGRAM << ": " << message << "\nTry '" << PROGRAM << " --help' for more information.\n";
  return Status(FlashExit::Usage);
}

// The first address the unit will be asked to sum, where the bad-flash fault
// changes a byte: the start of the file's check range.
std::uint32_t CheckRangeStart(const std::string& firmwarePath) {
  std::uint32_t start = FLASH_IMAGE_BASE;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  CHexFile file;
  if (file.LoadPath(firmwarePath.c_str())) file.BuildImage(start, length, crc);
  return start;
}

VirtualUnitOptions VirtualUnitFor(const FlashOptions& options, const std::string& firmwarePath) {
  VirtualUnitOptions unit;
  unit.usbTiming = options.usbTiming;
  if (options.virtualFault == VirtualFault::Silent) {
    unit.faults.silent = true;
  } else if (options.virtualFault == VirtualFault::BadFlash) {
    unit.faults.corruptFlashAddress = CheckRangeStart(firmwarePath);
  }
  return unit;
}

// The virtual unit the options ask for, its flash preset; nullptr, with the
// reason printed, when the preset file cannot be used.
bool PresetVirtualFlash(VirtualUnit& unit, const FlashOptions& options, FlashExit& failure) {
  std::string why;
  bool tooLarge = false;
  if (!options.virtualFlashPath.empty() &&
      !PresetFlashFromFile(unit.Model(), options.virtualFlashPath, &why, &tooLarge)) {
    std::cerr << PROGRAM << ": --virtual-flash " << options.virtualFlashPath << ": " << why << '\n';
    failure = tooLarge ? FlashExit::FileRefused : FlashExit::FileMissing;
    return false;
  }
  return true;
}

std::unique_ptr<VirtualUnit> MakeVirtualUnit(const FlashOptions& options, const std::string& firmwarePath,
                                             FlashExit& failure) {
  auto unit = std::make_unique<VirtualUnit>(VirtualUnitFor(options, firmwarePath));
  return PresetVirtualFlash(*unit, options, failure) ? std::move(unit) : nullptr;
}

// --virtual-units N: a bench of N virtual units, each preset alike.
std::unique_ptr<VirtualUnitRack> MakeVirtualRack(const FlashOptions& options, const std::string& firmwarePath,
                                                 FlashExit& failure) {
  auto rack = std::make_unique<VirtualUnitRack>(static_cast<std::size_t>(options.virtualUnits),
                                                VirtualUnitFor(options, firmwarePath));
  for (std::size_t i = 0; i < rack->Count(); ++i) {
    if (!PresetVirtualFlash(rack->Unit(i), options, failure)) return nullptr;
  }
  return rack;
}

// A bar on a terminal, as wide as it allows; lines otherwise.
ConsoleView StandardOutputView() {
  if (::isatty(STDOUT_FILENO) != 1) return ConsoleView(std::cout, ConsoleView::Mode::Plain);
  winsize size{};
  const int columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  return ConsoleView(std::cout, ConsoleView::Mode::Terminal, BarWidthFor(columns));
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  const ParsedArguments parsed =
      ParseFlashArguments({const_cast<const char* const*>(argv) + (argc > 0 ? 1 : 0),
                           static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)});
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const FlashOptions& options = parsed.options;
  if (options.action == FlashAction::Help) {
    std::cout << FlashUsage();
    return Status(FlashExit::Updated);
  }
  if (options.action == FlashAction::Version) {
    std::cout << PROGRAM << ' ' << KELVOX_VERSION << '\n';
    return Status(FlashExit::Updated);
  }

  // A log reader that goes away (`| head`) must not end the process halfway
  // through writing the unit; the output is then lost, the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  CatchInterrupts();

  const std::string firmwarePath =
      options.firmwarePath.empty() ? ExecutableDirectory() + HEX_FILE_NAME : options.firmwarePath;

  std::unique_ptr<VirtualUnit> virtualUnit;
  std::unique_ptr<IHidPlatform> hidPlatform;
  if (options.virtualUnits > 0) {
    FlashExit failure = FlashExit::NoVerdict;
    std::unique_ptr<VirtualUnitRack> rack = MakeVirtualRack(options, firmwarePath, failure);
    if (!rack) return Status(failure);
    hidPlatform = std::move(rack);
  } else if (options.virtualUnit) {
    FlashExit failure = FlashExit::NoVerdict;
    virtualUnit = MakeVirtualUnit(options, firmwarePath, failure);
    if (!virtualUnit) return Status(failure);
  } else {
    hidPlatform = CreateDefaultHidPlatform();
  }
  IHidPlatform& attached = virtualUnit ? static_cast<IHidPlatform&>(*virtualUnit) : *hidPlatform;

  if (options.listUnits)
    return Status(ListUnits(attached, options.choice, options.listJson, std::cout, std::cerr));
  if (options.allUnits) return Status(FlashAllUnits(attached, options, firmwarePath));
  if (options.continuous) return Status(FlashContinuously(attached, options, firmwarePath));
  // Opened before any wait or unit, so that a refused file is known at once
  // and leaves nothing behind.
  FlashDumpFile dump;
  if (!options.saveFlashPath.empty()) {
    std::string why;
    if (!dump.Open(options.saveFlashPath, firmwarePath, &why)) {
      std::cerr << PROGRAM << ": --save-flash " << options.saveFlashPath << ": " << why << '\n';
      return Status(FlashExit::CannotSave);
    }
  }

  RunReportFile report;
  if (!options.reportPath.empty()) {
    std::string why;
    if (!report.Open(options.reportPath, firmwarePath, &why)) {
      std::cerr << PROGRAM << ": --report " << options.reportPath << ": " << why << '\n';
      return Status(FlashExit::CannotSave);
    }
  }
  UnitRecord record = report.IsOpen() ? FirmwareRecord(firmwarePath) : UnitRecord{};
  const auto started = std::chrono::steady_clock::now();
  // Completes the record and appends it; false, said on standard error, when
  // it cannot be written.
  const auto appendRecord = [&](std::string_view verdict, FlashExit status) {
    record.time = UtcTimestamp();
    record.verdict = verdict;
    record.status = Status(status);
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string why;
    if (report.Append(record, &why)) return true;
    std::cerr << PROGRAM << ": --report " << options.reportPath << ": " << why << '\n';
    return false;
  };

  ConsoleView view = StandardOutputView();
  // The built-in virtual units are there from the start: nothing to wait for.
  // A choice waits for the unit it names.
  if (options.wait && !virtualUnit && options.virtualUnits == 0) {
    ChosenUnitPlatform awaited(attached, options.choice);
    if (const std::optional<FlashExit> ended = WaitForUnit(awaited, firmwarePath, options.waitLimit, view)) {
      // A wait that a signal ended is on the record too, with no unit.
      if (report.IsOpen() && IsInterruptStatus(static_cast<int>(*ended))) {
        appendRecord(INTERRUPTED_VERDICT, *ended);
      }
      return Status(*ended);
    }
  }

  // From here on the run sees the chosen unit alone.
  const PinnedUnit pinned = PinUnit(attached, options.choice, std::cerr);
  if (!pinned.platform) return Status(pinned.failure);
  IHidPlatform& platform = *pinned.platform;
  VirtualUnit* const flashedVirtual = options.virtualUnits > 0
                                          ? static_cast<VirtualUnitRack&>(attached).UnitAt(pinned.path)
                                          : virtualUnit.get();
  for (const HidInterfaceInfo& unit : platform.Enumerate()) {
    if (unit.path != pinned.path) continue;
    if (!unit.usbPort.empty()) record.port = unit.usbPort;
    if (!unit.serialNumber.empty()) record.serial = unit.serialNumber;
  }

  const FlashRunOutcome outcome = RunUpdaterWindow(platform, firmwarePath, options.dryRun, view);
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
    if (!appendRecord(outcome.interrupted ? INTERRUPTED_VERDICT : VerdictWord(outcome.verdict), status)) {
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
  return Status(status);
}

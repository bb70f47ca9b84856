// kelvox-flash: the updater window's sequence, run from a terminal.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_directory.h"
#include "app/signing_policy.h"
#include "app/signing_root.h"
#include "cli/standard_descriptors.h"
#include "firmware/hex_file.h"
#include "line/batch/line_release.h"
#include "line/children/flash_program.h"
#include "line/children/handed_node.h"
#include "line/children/unit_events.h"
#include "line/units/attached_units.h"
#include "line/verdict/run_report.h"
#include "tools/flash/history/history_command.h"
#include "tools/flash/lines/all_units.h"
#include "tools/flash/lines/continuous_run.h"
#include "tools/flash/options/flash_options.h"
#include "tools/flash/options/output_clash.h"
#include "tools/flash/run/check_file.h"
#include "tools/flash/run/single_run.h"
#include "tools/flash/signals/interrupt.h"
#include "tools/flash/units/unit_list.h"
#include "version/product_version.h"

namespace {

int Status(FlashExit status) {
  return static_cast<int>(status);
}

int UsageError(const std::string& message) {
  std::cerr << PROGRAM << ": " << message << "\nTry '" << PROGRAM << " --help' for more information.\n";
  return Status(FlashExit::Usage);
}

// A child of --all or --continuous ends as a SIGTERM ends it when its parent
// dies, so that no unit is left driven by an orphan, and its record is
// written. A parent that died before this is seen at the first event.
void FollowParent(UnitEventWriter& events) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!events.Send(PhaseEvent(UnitPhase::Loading)) && errno == EPIPE) ::raise(SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  EnsureStandardDescriptors();
  if (argc > 1 && std::string_view(argv[1]) == "history") {
    return RunHistoryCommand({const_cast<const char* const*>(argv) + 2, static_cast<std::size_t>(argc - 2)},
                             std::cout, std::cerr);
  }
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
  if (options.eventsFd >= 0 && ::fcntl(options.eventsFd, F_GETFD) < 0) {
    return UsageError("bad --events-fd '" + std::to_string(options.eventsFd) + "' (not an open descriptor)");
  }
  UnitEventWriter events(options.eventsFd);
  if (events.IsOpen()) FollowParent(events);

  // Where no file is named, the one beside the executable, as the window
  // takes it; none there is a usage error, never a search elsewhere.
  const std::string besideExecutable = ExecutableDirectory() + HEX_FILE_NAME;
  if (!options.listUnits) {
    if (const std::string missing = MissingFirmwareReason(options, besideExecutable); !missing.empty()) {
      return UsageError(missing);
    }
  }
  const std::string firmwarePath = options.firmwarePath.empty() ? besideExecutable : options.firmwarePath;
  if (const std::string clash = OutputClash(options, firmwarePath); !clash.empty()) return UsageError(clash);
  // A refusal before the run has its record under --json too.
  const auto refuse = [&](FlashExit status) {
    if (options.json) {
      UnitRecord record = FirmwareRecord(firmwarePath);
      CloseRecord(record, Status(status), options.dryRun, started);
      std::cout << ReportLine(record);
    }
    return Status(status);
  };
  // A line loads and checks its file before it waits or starts anything;
  // that load's SHA-256 is the release every unit is flashed with.
  const bool line = options.allUnits || options.continuous;
  const SigningPolicy signing =
      LoadSigningPolicy(SigningConfigDir(), options.trustedKeys, options.requireSignature);
  if (options.action == FlashAction::Check)
    return Status(CheckFirmwareFile(firmwarePath, signing, std::cout));
  const LineRelease release =
      line ? LoadLineRelease(firmwarePath, options.expectSha256, signing) : LineRelease{};
  if (release.status == FlashExit::FileMissing) {
    std::cerr << PROGRAM << ": cannot open " << firmwarePath << ": " << release.why << '\n';
    return Status(release.status);
  }
  if (!release.Sound()) {
    std::cerr << PROGRAM << ": " << firmwarePath << ": " << release.why << "; no unit was touched\n";
    return Status(release.status);
  }

  AttachedUnits attached;
  FlashExit failure = FlashExit::NoVerdict;
  if (std::string why; !attached.Make(options, firmwarePath, failure, why)) {
    std::cerr << PROGRAM << ": " << why << '\n';
    return refuse(failure);
  }
  if (options.listUnits) {
    return Status(ListUnits(attached.Platform(), options.choice, options.listJson, std::cout, std::cerr));
  }
  if (options.allUnits)
    return Status(FlashAllUnits(attached.Platform(), options, firmwarePath, *release.facts));
  if (options.continuous) {
    return Status(FlashContinuously(attached.Platform(), options, firmwarePath, *release.facts));
  }
  // A line's spare child is started before its unit is plugged in; its run
  // begins as its parent hands it the unit.
  if (options.choice.text != HANDED_NODE || options.choice.by != UnitChoice::By::Device)
    return Status(FlashOneUnit(attached, options, firmwarePath, signing, events, started));
  const std::optional<std::string> node = ReadHandedNode(STDIN_FILENO);
  if (!node) return Status(FlashExit::NoUnit);  // the line ended first
  FlashOptions handed = options;
  handed.choice.text = *node;
  return Status(
      FlashOneUnit(attached, handed, firmwarePath, signing, events, std::chrono::steady_clock::now()));
}

#include "tools/flash/run/single_run.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <vector>

#include "line/children/flash_program.h"
#include "line/units/unit_choice.h"
#include "line/verdict/verdict_history.h"
#include "tools/flash/run/console_view.h"
#include "tools/flash/run/flash_session.h"
#include "tools/flash/run/link_trace.h"
#include "tools/flash/run/run_outputs.h"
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

// The serial the listing gives the unit at path; empty for none.
std::string SerialAt(IHidPlatform& platform, const std::string& path) {
  for (const HidInterfaceInfo& unit : platform.Enumerate()) {
    if (unit.path == path) return unit.serialNumber;
  }
  return {};
}

// Whether the unit at node was taken out: its node is gone. A unit that
// stopped answering or could not be found because it left is no dead unit.
bool UnitLeft(const std::string& node) {
  struct stat info {};
  return node.starts_with("/dev/") && ::stat(node.c_str(), &info) != 0 && errno == ENOENT;
}

// A line's child is given a node its parent just saw: gone now, its unit
// was taken out. Its parent, which saw the unit's port and serial, writes
// its record.
FlashExit NotPinned(const FlashOptions& options, bool lineChild, FlashExit failure) {
  if (!lineChild || failure != FlashExit::NoUnit || options.choice.by != UnitChoice::By::Device ||
      !UnitLeft(options.choice.text))
    return failure;
  std::cerr << PROGRAM << ": the unit at " << options.choice.text
            << " was unplugged before its update began\n";
  return FlashExit::Unplugged;
}

// A run that lost its unit because the unit was taken out ends Unplugged. A
// verification that two answers decided stands, whatever happened after.
FlashExit UnpluggedOr(FlashExit status, const std::string& node) {
  const bool lost = status == FlashExit::NoUnit || status == FlashExit::NoResponse;
  if (!lost || !UnitLeft(node)) return status;
  std::cerr << PROGRAM << ": the unit at " << node << " was unplugged during its update\n";
  return FlashExit::Unplugged;
}

}  // namespace

FlashExit FlashOneUnit(AttachedUnits& attached, const FlashOptions& options, const std::string& firmwarePath,
                       const SigningPolicy& signing, UnitEventWriter& events,
                       std::chrono::steady_clock::time_point started) {
  RunOutputs outputs(options, firmwarePath, events, started);
  if (const std::optional<FlashExit> refused = outputs.Open()) return outputs.End(*refused);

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
      return outputs.End(outputs.WaitEnded(*ended));
    }
  }

  // From here on the run sees the chosen unit alone.
  const PinnedUnit pinned = PinUnit(units, options.choice, std::cerr);
  if (!pinned.platform) return outputs.End(NotPinned(options, events.IsOpen(), pinned.failure));
  outputs.NameUnit(*pinned.platform, pinned.path);
  std::optional<LinkTrace> trace;
  if (std::vector<LinkTrace::Sink> sinks = outputs.TraceSinks(); !sinks.empty())
    trace.emplace(*pinned.platform, std::move(sinks), started);
  IHidPlatform& platform = trace ? *trace : *pinned.platform;

  // A line's child is pinned to the line's release; the pin is checked by
  // the window's load, after any wait, on the bytes it then writes.
  // A signed release older than the unit's last is refused there too.
  const FirmwarePin pin{options.expectSha256, events.IsOpen(),
                        NewestReleaseOf(options, SerialAt(*pinned.platform, pinned.path))};
  RunProgress progress;
  const FlashRunOutcome outcome = RunUpdaterWindow(platform, firmwarePath, pin, signing, options.dryRun,
                                                   HistoryPathOf(options), {view, progress, events});
  FlashExit status = ExitForVerdict(outcome.verdict, outcome.stoppedAfterVersion);
  if (outcome.stoppedAfterVersion && outcome.verdict == RunVerdict::Cancelled) {
    view.VerdictLine("Dry run: the firmware file and the unit are ready; nothing was erased or written.");
  }
  if (outcome.interrupted) {
    status = ExitForInterrupt(CaughtInterrupt());
    std::cerr << PROGRAM << ": " << InterruptedUnitLine(CaughtInterrupt(), outcome.unit.State()) << '\n';
  }
  status = UnpluggedOr(status, pinned.path);
  status = outputs.Commit(status, outcome, attached.VirtualAt(pinned.path), out);
  return outputs.End(status, outcome.unit.Phase());
}

#pragma once
#include <optional>
#include <string>

#include "app/firmware_pin.h"
#include "app/run_verdict.h"
#include "app/signing_policy.h"
#include "hid/hid_platform.h"
#include "line/children/unit_events.h"

class ConsoleView;
class RunProgress;

// How far the unit's run went, as the window told it.
struct UnitRun {
  UnitPhase phase = UnitPhase::Loading;
  std::optional<std::string> bootloader;  // "1.10", once the unit answered

  UnitPhase Phase() const { return phase; }
  UnitState State() const { return StateAt(phase); }
  const std::optional<std::string>& BootloaderVersion() const { return bootloader; }
};

// How one run of the updater window ended.
struct FlashRunOutcome {
  // What ended the window's run.
  RunVerdict verdict = RunVerdict::None;
  // A dry run found file and unit ready and ended the window with CANCEL.
  bool stoppedAfterVersion = false;
  // A caught SIGINT or SIGTERM stopped the run (verdict None); what the log
  // showed of the unit.
  bool interrupted = false;
  UnitRun unit;
  // What the window's load read of the file, once it passed its checks.
  std::optional<FirmwareFacts> file;
};

// Where a run shows what happens: the terminal or a file (view, with the
// figure progress makes of it), and a parent (events, when open).
struct RunDisplay {
  ConsoleView& view;
  RunProgress& progress;
  UnitEventWriter& events;
};

// Runs the updater window on the headless host as a user at a terminal would
// work it: every log line, box and progress change goes to the view as it
// comes, each box is answered with OK, and EXEC UPDATE is pressed once, as
// soon as the window enables it, or, for a dry run, CANCEL in its place. A
// caught interrupt ends the window from outside, which stops its link. Each
// phase, bootloader version and progress figure also goes to the events;
// the progress takes the image's length from the window's load, which
// refuses a file that is not pin or that signing refuses.
FlashRunOutcome RunUpdaterWindow(IHidPlatform& platform, const std::string& firmwarePath,
                                 const FirmwarePin& pin, const SigningPolicy& signing, bool dryRun,
                                 const RunDisplay& display);

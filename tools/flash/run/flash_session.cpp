#include "tools/flash/run/flash_session.h"

#include <chrono>

#include "app/kelvox_app.h"
#include "app/resource.h"
#include "tools/flash/run/console_view.h"
#include "tools/flash/run/run_progress.h"
#include "tools/flash/signals/interrupt.h"
#include "ui/headless/headless_host.h"

namespace {

using namespace std::chrono_literals;

// The driver hands control back this often to read the bar between the
// window's events.
constexpr std::chrono::milliseconds BAR_SAMPLE_PERIOD = 20ms;

// Said under a file that does not open, whether it was named or found
// beside the executable.
constexpr const char* CONSOLE_FILE_HINT =
    "Check the file's path, or name another firmware file: kelvox-flash FIRMWARE.hex";

WindowBar BarOf(const HeadlessWindow& window) {
  const HeadlessControl& bar = window.Control(IDC_PROGRESS);
  return {bar.rangeLower, bar.rangeUpper, bar.position};
}

}  // namespace

FlashRunOutcome RunUpdaterWindow(IHidPlatform& platform, const std::string& firmwarePath,
                                 const FirmwarePin& pin, const SigningPolicy& signing, bool dryRun,
                                 const std::string& historyPath, const RunDisplay& display) {
  ConsoleView& view = display.view;
  UnitEventWriter& events = display.events;
  FlashRunOutcome outcome;
  int percentSent = -1;
  bool barSet = false;
  bool pressed = false;

  HeadlessHooks hooks;
  hooks.textAppended = [&view](HeadlessWindow&, int id, std::string_view appended) {
    if (id == IDC_LOG) view.LogText(appended);
  };
  hooks.controlChanged = [&](HeadlessWindow& window, int id) {
    if (id == IDC_PROGRESS) barSet = true;
    // Pressed once, behind the handler that enabled it, as a user would.
    if (id == IDC_EXEC_UPDATE && !pressed && window.Control(IDC_EXEC_UPDATE).enabled) {
      pressed = true;
      outcome.stoppedAfterVersion = dryRun;
      window.PostClick(dryRun ? IDCANCEL : IDC_EXEC_UPDATE);
    }
  };
  hooks.messageBox = [&](HeadlessWindow&, const ShownMessageBox& box) {
    // The verified unit's box: the figure reaches its end first.
    if (!IsErrorBox(box.type) && outcome.unit.Phase() == UnitPhase::Verifying) {
      view.Progress(RunProgress::Done(), ConsoleView::Clock::now());
      if (events.IsOpen()) events.Send(ProgressEvent(RunProgress::Done().percent));
    }
    view.Box(box.type, box.text, box.detail);
    if (events.IsOpen()) events.Send(BoxEvent(box.text, box.detail));
    return IDOK;
  };
  // The bar is read between events rather than from the change hook, which
  // fires between setting its range and its position.
  hooks.drive = [&](HeadlessWindow& window) {
    while (!window.RunUntilEnded(BAR_SAMPLE_PERIOD)) {
      if (CaughtInterrupt() != 0) {
        outcome.interrupted = true;
        return;
      }
      if (!barSet) continue;
      const auto now = ConsoleView::Clock::now();
      const ProgressFigure figure = display.progress.At(outcome.unit.Phase(), BarOf(window), now);
      view.Progress(figure, now);
      if (events.IsOpen() && figure.percent >= 0 && figure.percent != percentSent) {
        percentSent = figure.percent;
        events.Send(ProgressEvent(figure.percent));
      }
    }
  };

  HeadlessHost host(std::move(hooks));
  CKelvoxApp app(host, platform, firmwarePath, CONSOLE_FILE_HINT);
  app.ObserveRun({[&outcome, &events](UnitPhase phase) {
                    outcome.unit.phase = phase;
                    if (events.IsOpen()) events.Send(PhaseEvent(phase));
                  },
                  [&outcome, &events](const std::string& version) {
                    outcome.unit.bootloader = version;
                    if (events.IsOpen()) events.Send(BootloaderEvent(version));
                  },
                  [&outcome, &display](const FirmwareFacts& facts) {
                    outcome.file = facts;
                    display.progress.SetImageBytes(facts.checkLength);
                  },
                  {},
                  {}});
  app.ExpectFirmware(pin);
  app.FollowSigningPolicy(signing);
  app.KnowHistory(historyPath);
  app.Run();
  outcome.verdict = app.GetVerdict();
  view.Finish();
  return outcome;
}

#include "tools/flash/flash_session.h"

#include <chrono>

#include "app/kelvox_app.h"
#include "app/resource.h"
#include "tools/flash/console_view.h"

namespace {

using namespace std::chrono_literals;

// The driver hands control back this often to look at the buttons and the
// bar between the window's events. Short until the button is pressed, so the
// press follows the enabling closely; then long enough to cost nothing.
constexpr std::chrono::milliseconds SLICE_BEFORE_PRESS = 1ms;
constexpr std::chrono::milliseconds SLICE_AFTER_PRESS = 20ms;

int BarPercent(const HeadlessWindow& window) {
  const HeadlessControl& bar = window.Control(IDC_PROGRESS);
  return ProgressPercent(bar.rangeLower, bar.rangeUpper, bar.position);
}

}  // namespace

FlashRunOutcome RunUpdaterWindow(IHidPlatform& platform, const std::string& firmwarePath, bool dryRun,
                                 ConsoleView& view) {
  FlashRunOutcome outcome;
  bool barSet = false;

  HeadlessHooks hooks;
  hooks.textAppended = [&view](HeadlessWindow&, int id, std::string_view appended) {
    if (id == IDC_LOG) view.LogText(appended);
  };
  hooks.controlChanged = [&barSet](HeadlessWindow&, int id) {
    if (id == IDC_PROGRESS) barSet = true;
  };
  hooks.messageBox = [&view, &outcome](HeadlessWindow&, const ShownMessageBox& box) {
    view.Line(MessageBoxLine(box.type, box.text));
    if (!outcome.verdict) outcome.verdict = box;
    return IDOK;
  };
  // The bar is read between events rather than from the change hook, which
  // fires between setting its range and its position.
  hooks.drive = [&](HeadlessWindow& window) {
    bool pressed = false;
    while (!window.IsEnded()) {
      window.RunUntilEnded(pressed ? SLICE_AFTER_PRESS : SLICE_BEFORE_PRESS);
      if (window.IsEnded()) break;
      if (barSet) view.Progress(BarPercent(window), ConsoleView::Clock::now());
      if (!pressed && window.Control(IDC_EXEC_UPDATE).enabled) {
        pressed = true;
        outcome.stoppedAfterVersion = dryRun;
        window.Click(dryRun ? IDCANCEL : IDC_EXEC_UPDATE);
      }
    }
  };

  HeadlessHost host(std::move(hooks));
  CKelvoxApp app(host, platform, firmwarePath);
  app.Run();
  view.Finish();
  return outcome;
}

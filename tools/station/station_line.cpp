/*
 * Runs one production line for the window. Start loads the firmware file, makes the units, opens
 * the report and only then builds the batch and the line on them, returning at the first failure
 * with a reason. Until Start has returned true there is no line to step, so the calls in the
 * header that go straight to m_line must wait for it. Stop only passes on the interrupt; the
 * caller keeps calling Step until Running is 0.
 */
#include "tools/station/station_line.h"

#include <csignal>

StationLine::StationLine(const FlashOptions& options, SigningPolicy signing, std::string firmwarePath,
                         std::string flash, const std::string& port, UnitView& view)
    : m_options(options),
      m_signing(std::move(signing)),
      m_firmwarePath(std::move(firmwarePath)),
      m_flash(std::move(flash)),
      m_port{port.empty() ? UnitChoice::By::Nothing : UnitChoice::By::Port, port},
      m_view(view) {
  m_options.firmwarePath = m_firmwarePath;
}

bool StationLine::Start(std::string& why) {
  m_release = LoadLineRelease(m_firmwarePath, m_options.expectSha256, m_signing);
  if (!m_release.Sound()) {
    why = "The firmware file cannot start the line: " + m_release.why;
    return false;
  }
  FlashExit failure = FlashExit::NoVerdict;
  if (std::string cause; !m_units.Make(m_options, m_firmwarePath, failure, cause)) {
    why = "The virtual units cannot be made: " + cause;
    return false;
  }
  if (!m_options.reportPath.empty() && !m_report.Open(m_options.reportPath, m_firmwarePath, &why)) {
    why = "The report file " + m_options.reportPath + " cannot be written: " + why;
    return false;
  }
  IHidPlatform* platform = &m_units.Platform();
  // With a port given, the line sees the units only through this wrapper, which m_chosen keeps
  // alive as long as the line.
  if (m_port.by != UnitChoice::By::Nothing) {
    m_chosen = std::make_unique<ChosenUnitPlatform>(*platform, m_port);
    platform = m_chosen.get();
  }
  m_batch =
      std::make_unique<UnitBatch>(m_options, m_firmwarePath, *m_release.facts, m_flash, m_view, &m_report);
  m_line = std::make_unique<ProductionLine>(*platform, m_events, *m_batch, m_view,
                                            LineLimits{m_options.count, m_options.socketFailures});
  m_line->Start();
  // The virtual rack is never plugged in or out: its units are all there.
  if (!m_units.AllThere() && !m_events.Source().empty()) return true;
  if (!m_units.AllThere())
    m_whyNoHotplug = "no hotplug events can be had here: units plugged in later are not seen";
  return true;
}

void StationLine::Stop() {
  // Start may have failed or not run, and a second call must not signal the line again.
  if (!m_line || m_stopping) return;
  m_stopping = true;
  m_line->Stop(SIGINT);
}

#pragma once
// One production line as the window runs it: the units (real, or a virtual
// rack the children each build again), the --report file, the hotplug
// events, a kelvox-flash per unit, and the line's logic, stepped from the
// window's event loop without waiting.
#include <chrono>
#include <memory>
#include <string>

#include "hid/udev_hotplug_events.h"
#include "line/batch/line_release.h"
#include "line/plugs/production_line.h"
#include "line/units/attached_units.h"
#include "line/units/unit_choice.h"
#include "line/verdict/run_report.h"
#include "tools/flash/options/flash_options.h"

class StationLine {
 public:
  // flash: the kelvox-flash each unit is run by. port: only the units on
  // this USB port, when not empty. signing: what the line's load trusts
  // and needs (each child loads the machine's and the line's options alike).
  StationLine(const FlashOptions& options, SigningPolicy signing, std::string firmwarePath, std::string flash,
              const std::string& port, UnitView& view);

  // Loads and checks the firmware file, the line's release from then on,
  // makes the units and opens the report, then starts the line. False, with
  // why, when it cannot start.
  bool Start(std::string& why);
  // The load Start made: the facts the window shows of the line's file.
  const LineRelease& Release() const { return m_release; }
  // What came since the last step, waiting at most wait for the children.
  void Step(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) { m_line->Step(wait); }
  // Stops as Ctrl-C does: each child is told, and ends with its unit's state.
  void Stop();
  bool Stopping() const { return m_stopping; }
  std::size_t Running() const { return m_line ? m_line->Running() : 0; }
  const LineTally& Counted() const { return m_line->Counted(); }
  const std::map<std::string, SocketCounts>& Sockets() const { return m_line->Sockets(); }
  void Clear(const std::string& socket) { m_line->Clear(socket); }
  // The job (--count) is done and nothing runs: the line has ended by itself.
  bool Done() const { return m_line->JobDone() && m_line->Running() == 0; }
  int Count() const { return m_options.count; }
  // Whether units plugged in later are seen; why not when they are not.
  const std::string& WhyNoHotplug() const { return m_whyNoHotplug; }

 private:
  FlashOptions m_options;
  SigningPolicy m_signing;
  std::string m_firmwarePath;
  std::string m_flash;
  UnitChoice m_port;
  UnitView& m_view;
  LineRelease m_release;
  AttachedUnits m_units;
  std::unique_ptr<ChosenUnitPlatform> m_chosen;
  RunReportFile m_report;
  UdevHotplugEvents m_events;
  std::unique_ptr<UnitBatch> m_batch;
  std::unique_ptr<ProductionLine> m_line;
  std::string m_whyNoHotplug;
  bool m_stopping = false;
};

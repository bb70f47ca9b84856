#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/line_splitter.h"
#include "tools/flash/events/unit_events.h"

// Reads the window's log as it grows: how far the unit's run went, and its
// bootloader version line.
class UnitLogWatch {
 public:
  struct Hooks {
    std::function<void(UnitPhase)> phase;
    std::function<void(const std::string& version)> bootloader;
  };

  UnitLogWatch() = default;
  explicit UnitLogWatch(Hooks hooks) : m_hooks(std::move(hooks)) {}

  void LogText(std::string_view appended);
  UnitPhase Phase() const { return m_phase; }
  UnitState State() const { return StateAt(m_phase); }
  // "1.10" from "Bootloader Firmware Version: 1.10"; nullopt before it.
  const std::optional<std::string>& BootloaderVersion() const { return m_bootloader; }

 private:
  void LogLine(std::string_view line);

  Hooks m_hooks;
  LineSplitter m_lines;
  UnitPhase m_phase = UnitPhase::Loading;
  std::optional<std::string> m_bootloader;
};

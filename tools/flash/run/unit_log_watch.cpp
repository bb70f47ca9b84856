/*
 * Cuts the appended log text into lines and matches each one against the version prefix first,
 * then against the phase table. A line that matches neither changes nothing.
 */
#include "tools/flash/run/unit_log_watch.h"

#include <array>
#include <utility>

namespace {

constexpr std::string_view VERSION_LINE = "Bootloader Firmware Version: ";

// The window's lines that begin a phase.
constexpr std::array<std::pair<std::string_view, UnitPhase>, 7> PHASE_LINES = {{
    {"Loading Hex file...", UnitPhase::Loading},
    {"Open Device...", UnitPhase::Opening},
    {"Connecting Device...", UnitPhase::Connecting},
    {"Erace Flash...", UnitPhase::Erasing},
    {"Write Flash...", UnitPhase::Writing},
    {"Programming completed", UnitPhase::Written},
    {"Verify Flash...", UnitPhase::Verifying},
}};

}  // namespace

void UnitLogWatch::LogText(std::string_view appended) {
  m_lines.Feed(appended, [this](std::string_view line) { LogLine(line); });
}

void UnitLogWatch::LogLine(std::string_view line) {
  if (line.starts_with(VERSION_LINE)) {
    m_bootloader = std::string(line.substr(VERSION_LINE.size()));
    if (m_hooks.bootloader) m_hooks.bootloader(*m_bootloader);
    return;
  }
  for (const auto& [text, phase] : PHASE_LINES) {
    // Only a whole-line match counts, so the table must keep the log's exact spelling. The last
    // match wins; nothing here stops the phase from going back.
    if (line != text) continue;
    m_phase = phase;
    if (m_hooks.phase) m_hooks.phase(phase);
    return;
  }
}

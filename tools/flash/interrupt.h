#pragma once
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "tools/flash/exit_status.h"

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end a run cleanly rather than at
// once: the handler only notes the signal, and the run that sees it stops the
// link, says what state the unit was left in and ends with its own status. A
// parent that runs one child per unit can catch the same way and pass the
// signal on.
inline constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handlers for the ending signals.
void CatchInterrupts();
// The signal caught first; 0 while none was.
int CaughtInterrupt();
// 128 + the signal, as shells report a process it ended: 130 for SIGINT, 143
// for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT.
FlashExit ExitForInterrupt(int signal);

// How far a unit's run went, as its log shows it.
enum class UnitState {
  Untouched,  // nothing was erased or written yet
  Erasing,    // the erase was requested
  Writing,    // the erase is done; the writing began
  Written,    // every record was written; the verification had not ended
};

// Reads the window's log as it grows: the unit's state and its bootloader
// version line.
class UnitLogWatch {
 public:
  void LogText(std::string_view appended);
  UnitState State() const { return m_state; }
  // "1.10" from "Bootloader Firmware Version: 1.10"; nullopt before it.
  const std::optional<std::string>& BootloaderVersion() const { return m_bootloader; }

 private:
  void LogLine(std::string_view line);

  std::string m_partialLine;
  UnitState m_state = UnitState::Untouched;
  std::optional<std::string> m_bootloader;
};

// What an interrupt left the unit as, for standard error (without its end).
std::string InterruptedUnitLine(int signal, UnitState state);

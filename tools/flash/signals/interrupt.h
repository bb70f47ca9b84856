#pragma once
#include <csignal>
#include <string>
#include <string_view>

#include "tools/flash/events/unit_events.h"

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

// What an interrupt left the unit as, for standard error (without its end).
std::string InterruptedUnitLine(int signal, UnitState state);

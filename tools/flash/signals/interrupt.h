#pragma once
#include <string>
#include <string_view>

#include "line/children/unit_events.h"
#include "line/verdict/ending_signals.h"

// Installs the handlers for the ending signals.
void CatchInterrupts();
// The signal caught first; 0 while none was.
int CaughtInterrupt();

// What an interrupt left the unit as, for standard error (without its end).
std::string InterruptedUnitLine(int signal, UnitState state);

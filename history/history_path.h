#pragma once
#include <string>

// Where a bench keeps its history: /var/lib/kelvox/history.sqlite for root
// (the package makes the folder), $XDG_STATE_HOME/kelvox/history.sqlite
// (~/.local/state without it) for everyone else, and for root too when
// XDG_STATE_HOME is set, so that a test's run never writes the bench's own.
std::string DefaultHistoryPath();

// The host name the rows and journal entries name their bench by.
std::string BenchHost();

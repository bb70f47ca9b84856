#pragma once
#include <ostream>
#include <span>

// kelvox-flash history: what this bench's history knows, a table or the
// records as --report wrote them (--json), newest first, or --verify: whether
// its rows are still the chain they were written as. Its exit status.
int RunHistoryCommand(std::span<const char* const> arguments, std::ostream& out, std::ostream& err);

#pragma once
// The verdict of each unit of a run of several, the table that ends such a
// run, and the one status it ends with.
#include <ostream>
#include <string>
#include <vector>

#include "tools/flash/exit_status.h"
#include "tools/flash/interrupt.h"
#include "tools/flash/unit_children.h"

// One unit's run in a child process, as the parent saw it.
struct BatchUnit {
  std::string node;
  std::string port;  // empty: no USB parent
  std::string serial;
  std::string name;  // what its lines carry
  UnitLogWatch log;  // its state, from its log
  bool ended = false;
  ChildEnd end;
};

// The status a unit's run ended with: its child's exit status, or 70 (no
// verdict) for a child that crashed, hung or could not be started.
int UnitStatus(const BatchUnit& unit);

// The word for the unit's record when its child wrote none: "crashed",
// "hung" or "not-started"; empty when the child ended by itself.
std::string ParentRecordVerdict(const BatchUnit& unit);

// What the summary says of the unit: "updated", "no-response", "crashed
// (SIGKILL), partly written", "interrupted, not changed", ...
std::string UnitVerdict(const BatchUnit& unit, bool dryRun);

// The status of a run of several: 0 when every unit succeeded, else the most
// serious of theirs, in this order: 143, 130, 70, 76, 74, 69, 66, 65, 73, 64.
FlashExit MostSerious(const std::vector<BatchUnit>& units);

// The table that ends the run: unit, serial, verdict and time, one row each,
// then how many succeeded.
void PrintSummary(std::ostream& out, const std::vector<BatchUnit>& units, bool dryRun);

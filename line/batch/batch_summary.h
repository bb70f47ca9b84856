#pragma once
// The verdict of each unit of a run of several, the table that ends such a
// run, and the one status it ends with.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "line/children/unit_children.h"
#include "line/children/unit_events.h"
#include "line/verdict/exit_status.h"

// One unit's run in a child process, as the parent saw it.
struct BatchUnit {
  std::string node;
  std::string port;  // empty: no USB parent
  std::string serial;
  std::string name;  // what its lines carry
  // What its events told: how far its run went, its bootloader, its verdict.
  UnitPhase phase = UnitPhase::Loading;
  int percent = -1;  // the bar; -1 before the first figure
  std::optional<std::string> bootloader;
  std::optional<UnitEvent> box;  // the window's last box, with its cause
  std::optional<UnitEvent> verdict;
  bool unplugged = false;  // its unit went while its child ran
  bool ended = false;
  ChildEnd end;
};

// The name a unit's lines carry: its USB port path, or its node when it has
// no USB parent.
std::string UnitName(const std::string& usbPort, const std::string& node);

// The status a unit's run ended with: its child's exit status, 72
// (unplugged) for one that went before its child could start, or 70 (no
// verdict) for a child that crashed, hung or could not be started.
int UnitStatus(const BatchUnit& unit);

// The word for the unit's record when its child wrote none: "crashed",
// "hung", "not-started", or "unplugged" for one that went before it could
// start or before its child opened it; empty when the child wrote its own.
std::string ParentRecordVerdict(const BatchUnit& unit);

// What the summary says of the unit: "updated", "no-response (unplugged),
// partly written", "crashed (SIGKILL), partly written", "interrupted, not
// changed", ...
std::string UnitVerdict(const BatchUnit& unit, bool dryRun);

// The unit's time: its own from its verdict, else its child's.
double UnitSeconds(const BatchUnit& unit);

// The status of a run of several: 0 when every unit succeeded, else the most
// serious of theirs.
FlashExit MostSerious(const std::vector<BatchUnit>& units);

// The table that ends the run: unit, serial, verdict and time, one row each,
// then how many succeeded.
void PrintSummary(std::ostream& out, const std::vector<BatchUnit>& units, bool dryRun);

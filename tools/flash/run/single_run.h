#pragma once
// One unit's update from a terminal or a parent's child: the window's
// sequence, its record, the --save-flash file and the events to a parent.
#include <chrono>
#include <string>

#include "app/signing_policy.h"
#include "line/children/unit_events.h"
#include "line/units/attached_units.h"
#include "line/verdict/exit_status.h"
#include "tools/flash/options/flash_options.h"

// started: when the process began, from which the record's time runs;
// signing: the signatures the window's load trusts and needs.
FlashExit FlashOneUnit(AttachedUnits& attached, const FlashOptions& options, const std::string& firmwarePath,
                       const SigningPolicy& signing, UnitEventWriter& events,
                       std::chrono::steady_clock::time_point started);

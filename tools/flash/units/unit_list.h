#pragma once
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "line/units/unit_choice.h"
#include "line/verdict/exit_status.h"

// --list: the attached units (those the choice lets through), one line each,
// or as a JSON array of one object per unit. Updated (0) with units, NoUnit
// (69) with none.
FlashExit ListUnits(IHidPlatform& platform, const UnitChoice& choice, bool json, std::ostream& out,
                    std::ostream& err);

// One unit as --list prints it, without the line's end.
std::string UnitLine(const HidInterfaceInfo& unit);

// The unit an update is to work on, as a platform that lists it alone.
struct PinnedUnit {
  std::unique_ptr<IHidPlatform> platform;  // nullptr: stop with failure
  std::string path;                        // the chosen unit's node; empty when none is present
  FlashExit failure = FlashExit::NoVerdict;
};

// Pins the chosen unit, or the only one attached. A choice that matches
// nothing (NoUnit), or several units and no choice (Usage), end the run
// before any unit is touched, with the units listed on err and how to
// choose. No unit at all and no choice goes on, so that the window reports
// the missing unit as it always does.
PinnedUnit PinUnit(IHidPlatform& platform, const UnitChoice& choice, std::ostream& err);

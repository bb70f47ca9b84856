#pragma once
// The window's line with what the bench's history knows of the unit it
// opened, logged after its bootloader's version.
#include <functional>
#include <string>

#include "hid/hid_platform.h"

// The line for the unit at a path, empty for none.
using LastUpdateLine = std::function<std::string(const std::string& unitPath)>;

// "Last update of this unit: 2027-01-04 16:05 UTC on bench-1, updated,
// release 1.11", or "Last update of this unit: none recorded" for a unit
// that names a serial; nothing for one that names none, or where the history
// cannot be read. The unit's serial is the platform's listing's.
LastUpdateLine LastUpdateFromHistory(IHidPlatform& platform, std::string historyPath);

#pragma once
// kelvox-flash --continuous: the production line. Each unit is flashed as it
// is plugged in, several at once, each in a child process of its own, until
// SIGINT or SIGTERM.
#include <string>

#include "firmware/firmware_facts.h"
#include "hid/hid_platform.h"
#include "line/verdict/exit_status.h"
#include "tools/flash/options/flash_options.h"

// Flashes the units attached at the start, then each one plugged in, each
// pinned to release, the line's load of firmwarePath; woken
// by the hotplug events; a unit stays flashed while its node is listed, and
// one that comes again under a node after it was gone is a new unit. Prints
// a tally after each verdict. On a signal every child is stopped and the run
// ends with the table of all units: 0 when every unit succeeded, else the
// most serious of their statuses (a unit cut short by the signal counts as
// interrupted). NoUnit when no hotplug events can be had.
FlashExit FlashContinuously(IHidPlatform& platform, const FlashOptions& options,
                            const std::string& firmwarePath, const FirmwareFacts& release);

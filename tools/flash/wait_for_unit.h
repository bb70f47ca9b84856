#pragma once
// kelvox-flash --wait: holds the run back until a unit is plugged in.
#include <chrono>
#include <optional>
#include <string>

#include "hid/hid_platform.h"
#include "tools/flash/exit_status.h"

class ConsoleView;

// Returns at once when a unit is attached, or when the run would end before
// it reached a unit anyway (HID support missing, a firmware file it would
// refuse), so that the run reports that as it does without --wait.
// Otherwise prints "Waiting for a unit..." to view and waits on the hotplug
// events, at most limit, Ctrl-C ending it. nullopt: the run may go on;
// else the status to end with, its reason printed on standard error.
std::optional<FlashExit> WaitForUnit(IHidPlatform& platform, const std::string& firmwarePath,
                                     std::optional<std::chrono::seconds> limit, ConsoleView& view);

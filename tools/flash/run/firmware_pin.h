#pragma once
// --expect-sha256: a production job pinned to one release.
#include <optional>
#include <string>

#include "tools/flash/verdict/exit_status.h"

// nullopt when the firmware file has the SHA-256 expected (lowercase hex),
// or none is expected; else the status to end with, the reason printed on
// standard error, before any unit is touched or waited for.
std::optional<FlashExit> CheckFirmwarePin(const std::string& firmwarePath, const std::string& expectedSha256);

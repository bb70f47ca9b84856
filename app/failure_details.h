#pragma once
// What the window's failure boxes say beneath their text: why, then what to
// do, one line each.
#include <cstdint>
#include <span>
#include <string>

#include "hid/node_access.h"

// The cause, and the hint on the line below when there is one.
std::string CauseAndHint(const std::string& cause, const std::string& hint);

// What to do about a unit that would not open, by what this machine shows of
// the udev rule ruleName.
std::string AccessHint(const NodeAccessFinding& finding, const char* ruleName);

// Why the unit's CRC did not prove the flash, and what to do.
std::string MismatchDetail(std::uint16_t unitCrc, std::uint16_t toolCrc);

// Why the unit fell silent, by the command it left unanswered (still listed
// or gone), and what to do.
std::string SilenceDetail(std::uintptr_t command, bool unitListed);

// Why requests CRC requests gave no two answers that agree: the distinct
// CRCs answered.
std::string DisagreementDetail(std::span<const std::uint16_t> answers, int requests);

#pragma once
// kelvox-flash --all: every unit attached flashed at once, one child process
// each, then a table of their verdicts.
#include <string>

#include "hid/hid_platform.h"
#include "line/verdict/exit_status.h"
#include "line/verdict/run_report.h"
#include "tools/flash/lines/unit_board.h"
#include "tools/flash/options/flash_options.h"

// Lists the units on platform and flashes each in a child of its own, each
// pinned to release, the line's load of firmwarePath; 0 when every unit
// succeeded, else the most serious status among them (see MostSerious); 69
// with none attached; 130 or 143 when a signal stopped the run, which is
// passed on to every child.
FlashExit FlashAllUnits(IHidPlatform& platform, const FlashOptions& options, const std::string& firmwarePath,
                        const FirmwareFacts& release);

// Opens the --report file, when given; false, with the reason printed, when
// it cannot be written.
bool OpenBatchReport(RunReportFile& report, const FlashOptions& options, const std::string& firmwarePath);

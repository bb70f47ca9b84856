#pragma once
#include <string>

#include "tools/flash/options/flash_options.h"

// Why two of the files a run writes (--report, --log, --save-flash) or one
// of them and the firmware file (firmwarePath) are one file, also through a
// link or a hard link: "--report and --log name the same file: PATH", or
// "--log PATH: it is the firmware file"; empty when all are apart. Checked
// before anything is opened for writing, since either would destroy the
// other.
std::string OutputClash(const FlashOptions& options, const std::string& firmwarePath);

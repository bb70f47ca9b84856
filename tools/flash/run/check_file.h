#pragma once
// kelvox-flash --check: the firmware file's facts and its signature's
// verdict, from one load as the window's, with no unit touched.
#include <ostream>
#include <string>

#include "app/signing_policy.h"
#include "line/verdict/exit_status.h"

// Prints what the load found of path to out, and why it is refused to
// standard error: Updated (0) when a run would flash it, FileRefused when
// its checks or signing refuse it, FileMissing when it does not open.
FlashExit CheckFirmwareFile(const std::string& path, const SigningPolicy& signing, std::ostream& out);

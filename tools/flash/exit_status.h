#pragma once
#include "app/run_verdict.h"

// kelvox-flash's exit statuses, after the BSD sysexits values, so that
// scripts and production benches can tell the failures apart.
enum class FlashExit : int {
  Updated = 0,        // "Update Success", or a dry run that found file and unit ready
  Usage = 64,         // EX_USAGE: bad arguments
  FileRefused = 65,   // EX_DATAERR: the firmware file failed its checks
  FileMissing = 66,   // EX_NOINPUT: the firmware file is missing or unreadable
  NoUnit = 69,        // EX_UNAVAILABLE: no unit found, or it could not be opened
  NoVerdict = 70,     // EX_SOFTWARE: the run ended without a verdict
  CannotSave = 73,    // EX_CANTCREAT: the --save-flash file cannot be written
  NoResponse = 74,    // EX_IOERR: the unit stopped answering
  UnitBusy = 75,      // EX_TEMPFAIL: another process is updating the unit
  VerifyFailed = 76,  // EX_PROTOCOL: the unit's CRC differs from the file's
  HungUp = 129,       // SIGHUP (the terminal or SSH session went away) ended the run (128 + 1)
  Interrupted = 130,  // SIGINT ended the run or the wait for a unit (128 + 2, as shells report it)
  Quit = 131,         // SIGQUIT (Ctrl-\) ended the run (128 + 3)
  Terminated = 143,   // SIGTERM ended the run (128 + 15)
};

// A status that a caught signal ended the run with.
constexpr bool IsInterruptStatus(int status) {
  return status == static_cast<int>(FlashExit::HungUp) ||
         status == static_cast<int>(FlashExit::Interrupted) || status == static_cast<int>(FlashExit::Quit) ||
         status == static_cast<int>(FlashExit::Terminated);
}

// The status for what ended the window's run. stoppedAfterVersion: the dry
// run pressed CANCEL itself once file and unit were ready.
FlashExit ExitForVerdict(RunVerdict verdict, bool stoppedAfterVersion);

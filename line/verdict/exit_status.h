#pragma once
#include <span>
#include <string>
#include <string_view>

#include "app/run_verdict.h"
#include "line/verdict/ending_signals.h"

// kelvox-flash's exit statuses, after the BSD sysexits values, so that
// scripts and production benches can tell the failures apart.
enum class FlashExit : int {
  Updated = 0,        // "Update Success", or a dry run that found file and unit ready
  Usage = 64,         // EX_USAGE: bad arguments
  FileRefused = 65,   // EX_DATAERR: the firmware file failed its checks
  FileMissing = 66,   // EX_NOINPUT: the firmware file is missing or unreadable
  NoUnit = 69,        // EX_UNAVAILABLE: no unit found, or it could not be opened
  NoVerdict = 70,     // EX_SOFTWARE: the run ended without a verdict
  Unplugged = 72,     // EX_OSFILE's number: the unit was taken out before its update ended
  CannotSave = 73,    // EX_CANTCREAT: the --save-flash file cannot be written
  NoResponse = 74,    // EX_IOERR: the unit stopped answering
  UnitBusy = 75,      // EX_TEMPFAIL: another process is updating the unit
  VerifyFailed = 76,  // EX_PROTOCOL: the unit's CRC differs from the file's
  // Past the sysexits values, the history's own: `history --verify` found a
  // row changed, removed, out of order or added by hand.
  HistoryAltered = 79,
  HungUp = 129,       // SIGHUP (the terminal or SSH session went away) ended the run (128 + 1)
  Interrupted = 130,  // SIGINT ended the run or the wait for a unit (128 + 2, as shells report it)
  Quit = 131,         // SIGQUIT (Ctrl-\) ended the run (128 + 3)
  Terminated = 143,   // SIGTERM ended the run (128 + 15)
  // And 128 + each other signal of ENDING_SIGNALS (SIGUSR1: 138, SIGXFSZ: 153).
};

// One exit status as every output names it: the record's verdict, the
// summary table, a parent's ranking of its children and --help (the man page
// says what each means).
struct ExitStatusRow {
  FlashExit status;
  std::string_view word;  // the verdict word; dry runs say "ready" for 0
  // Worst first among failures: the user's own stop, then a fault of the
  // tool, then what a unit did, then the files, then the arguments.
  int seriousness;
  std::string_view meaning;  // in one line, for a verdict shown without its cause
};

// Every status, in numeric order.
std::span<const ExitStatusRow> ExitStatuses();

// The word for a status ("no-response"); "no-verdict" for one this tool never
// gives, which counts as its own fault.
std::string_view ExitWord(int status, bool dryRun = false);

// What a status means, in one line ("the unit stopped answering"); the
// meaning of 70 for one this tool never gives.
std::string_view ExitMeaning(int status);

// The worse of two statuses, 0 being best; an unknown one counts as 70.
int WorseStatus(int a, int b);

// The "Exit status:" section of --help, made from the table.
std::string ExitStatusHelp();

// A status that a caught signal ended the run with.
bool IsInterruptStatus(int status);

// 128 + the signal, as shells report a process it ended: 130 for SIGINT, 143
// for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT, and so for every signal of
// ENDING_SIGNALS.
FlashExit ExitForInterrupt(int signal);

// The status for what ended the window's run. stoppedAfterVersion: the dry
// run pressed CANCEL itself once file and unit were ready.
FlashExit ExitForVerdict(RunVerdict verdict, bool stoppedAfterVersion);

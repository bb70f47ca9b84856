/*
 * Turns the way a run ended, by verdict or by signal, into the process's exit status, and
 * describes those statuses in words and help text. One constant table drives the descriptions and
 * the ranking, so a status needs its row there to be named, compared and printed. The two mappings
 * at the end choose a status without consulting the table; a status number is looked up in it
 * later, for its word or to merge the results of several units.
 */
#include "tools/flash/verdict/exit_status.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Row order is the order in the help text; the number after the word ranks seriousness, lower
// being worse. Ranks are distinct, so neither merging nor sorting meets a tie between different
// statuses. Four rows share the word "interrupted", so a word alone does not identify a status.
constexpr std::array<ExitStatusRow, 14> EXIT_STATUSES = {{
    {FlashExit::Updated, "updated", 99,
     "\"Update Success\"; with --dry-run: the file and the unit are ready;\n"
     "with --all: so for every unit"},
    {FlashExit::Usage, "bad-arguments", 13,
     "bad arguments, or several units are attached and none was chosen"},
    {FlashExit::FileRefused, "file-refused", 11,
     "the firmware file was refused (the log says why, with the line), or\n"
     "its SHA-256 is not the one --expect-sha256 gives, or the\n"
     "--virtual-flash file is larger than the image area"},
    {FlashExit::FileMissing, "file-missing", 10,
     "the firmware file or the --virtual-flash file is missing or cannot\nbe read"},
    {FlashExit::NoUnit, "no-unit", 8,
     "no unit was found, or none matches the choice, or it could not be\n"
     "opened; with --wait=SECONDS: none was plugged in within SECONDS;\n"
     "--list: no unit is attached"},
    {FlashExit::NoVerdict, "no-verdict", 5,
     "the run ended without a verdict (a fault of the tool; with --all:\n"
     "also a unit's child process that crashed or hung)"},
    {FlashExit::CannotSave, "cannot-save", 12, "the --save-flash or --report file cannot be written"},
    {FlashExit::NoResponse, "no-response", 7,
     "the unit stopped answering (\"No Response from the device...\")"},
    {FlashExit::UnitBusy, "unit-busy", 9,
     "another process is updating the unit: nothing was sent to it;\ntry again once that run has ended"},
    {FlashExit::VerifyFailed, "verification-failed", 6,
     "\"Verification failed\": the unit's CRC differs from the file's"},
    {FlashExit::HungUp, "interrupted", 3, "ended by SIGHUP (the terminal or SSH session went away); as 130"},
    {FlashExit::Interrupted, "interrupted", 4,
     "interrupted by SIGINT (Ctrl-C): standard error says what state the\n"
     "unit was left in; partly written, it must be flashed again; while\n"
     "waiting for a unit (--wait), no unit was touched"},
    {FlashExit::Quit, "interrupted", 2, "ended by SIGQUIT (Ctrl-\\); as 130"},
    {FlashExit::Terminated, "interrupted", 1, "ended by SIGTERM; as 130"},
}};

const ExitStatusRow* Row(int status) {
  const auto* row =
      std::find_if(EXIT_STATUSES.begin(), EXIT_STATUSES.end(),
                   [status](const ExitStatusRow& r) { return static_cast<int>(r.status) == status; });
  return row == EXIT_STATUSES.end() ? nullptr : row;
}

// A status without a row, such as one from a child that crashed, counts as NoVerdict. That row
// must stay in the table, since its pointer is dereferenced unchecked.
const ExitStatusRow& Known(int status) {
  const ExitStatusRow* row = Row(status);
  return row != nullptr ? *row : *Row(static_cast<int>(FlashExit::NoVerdict));
}

}  // namespace

std::span<const ExitStatusRow> ExitStatuses() {
  return EXIT_STATUSES;
}

// A dry run changes only the word for success; failures read the same either way.
std::string_view ExitWord(int status, bool dryRun) {
  if (status == 0 && dryRun) return "ready";
  return Known(status).word;
}

// Merges two statuses, so it can be folded over many units: Updated (99) with NoResponse (7) gives
// NoResponse, and adding UnitBusy (9) leaves it so. An unknown number comes back as NoVerdict, not
// as itself.
int WorseStatus(int a, int b) {
  const ExitStatusRow& left = Known(a);
  const ExitStatusRow& right = Known(b);
  return static_cast<int>((right.seriousness < left.seriousness ? right : left).status);
}

std::string ExitStatusHelp() {
  std::string help = "Exit status:\n";
  for (const ExitStatusRow& row : EXIT_STATUSES) {
    char head[32];
    // The columns take 2 + 4 + 1 + 20 = 27 characters, which the indent of continuation lines
    // below must match. The longest word, "verification-failed", has 19, leaving one space before
    // the meaning.
    std::snprintf(head, sizeof head, "  %-4d %-20s", static_cast<int>(row.status),
                  std::string(row.word).c_str());
    help += head;
    for (const char c : row.meaning) {
      help += c;
      if (c == '\n') help.append(27, ' ');
    }
    help += '\n';
  }
  std::vector<const ExitStatusRow*> worstFirst;
  for (const ExitStatusRow& row : EXIT_STATUSES) {
    // Success is left out because the sentence below names 0 separately.
    if (row.status != FlashExit::Updated) worstFirst.push_back(&row);
  }
  std::sort(worstFirst.begin(), worstFirst.end(),
            [](const ExitStatusRow* a, const ExitStatusRow* b) { return a->seriousness < b->seriousness; });
  help +=
      "With --all or --continuous, the run ends with 0 when every unit\n"
      "succeeded, else with the most serious of the units' statuses:";
  for (const ExitStatusRow* row : worstFirst) help += ' ' + std::to_string(static_cast<int>(row->status));
  help += ".\n";
  return help;
}

FlashExit ExitForInterrupt(int signal) {
  switch (signal) {
    case SIGTERM:
      return FlashExit::Terminated;
    case SIGHUP:
      return FlashExit::HungUp;
    case SIGQUIT:
      return FlashExit::Quit;
    // SIGINT lands here, as does any signal without a case of its own.
    default:
      return FlashExit::Interrupted;
  }
}

FlashExit ExitForVerdict(RunVerdict verdict, bool stoppedAfterVersion) {
  switch (verdict) {
    case RunVerdict::Updated:
      return FlashExit::Updated;
    // A file that changed during the run leaves the unit unverified, as a
    // differing CRC does; the window shows both as "Verification failed".
    case RunVerdict::VerificationFailed:
    case RunVerdict::FileChanged:
      return FlashExit::VerifyFailed;
    case RunVerdict::NoResponse:
      return FlashExit::NoResponse;
    case RunVerdict::UnitMissing:
    case RunVerdict::UnitNotOpenable:
    case RunVerdict::NoHidSupport:
      return FlashExit::NoUnit;
    case RunVerdict::UnitBusy:
      return FlashExit::UnitBusy;
    case RunVerdict::FileMissing:
      return FlashExit::FileMissing;
    case RunVerdict::FileRefused:
      return FlashExit::FileRefused;
    case RunVerdict::Cancelled:
      // A run cancelled once the version was read counts as success if the caller says that stop
      // was reached; any other cancellation has no verdict.
      return stoppedAfterVersion ? FlashExit::Updated : FlashExit::NoVerdict;
    case RunVerdict::None:
      break;
  }
  return FlashExit::NoVerdict;
}

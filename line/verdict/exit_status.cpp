/*
 * Builds one table of exit statuses at compile time and reads a status's word, meaning, rank and
 * help text from it. Lookups go through Row, which can come back null, or through Known, which
 * puts the row of 70 in its place. Two further functions work the other way and turn a caught
 * signal or a run's verdict into a status.
 */
#include "line/verdict/exit_status.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Worse than any other: the signals' own ranks (ENDING_SIGNALS) come first.
constexpr int S = WORST_NOT_A_SIGNAL;
// A smaller seriousness is worse: S is 15, so 70 ranks 15, 76 ranks 16 and 64 ranks 24. Updated's
// 99 must stay the largest, so that a failure outranks success. The ranks are distinct, and
// JournalPriority compares against them too, so renumbering also shifts journal levels.
constexpr std::array<ExitStatusRow, 12> OUTCOMES = {{
    {FlashExit::Updated, "updated", 99, "\"Update Success\""},
    {FlashExit::Usage, "bad-arguments", S + 9, "bad arguments"},
    {FlashExit::FileRefused, "file-refused", S + 7, "the firmware file was refused"},
    {FlashExit::FileMissing, "file-missing", S + 6, "the firmware file is missing or cannot be read"},
    {FlashExit::NoUnit, "no-unit", S + 3, "no unit was found, or it could not be opened"},
    {FlashExit::NoVerdict, "no-verdict", S, "the run ended without a verdict"},
    // A unit taken out is the operator's doing, not the unit's fault.
    {FlashExit::Unplugged, "unplugged", S + 4, "the unit was taken out before its update ended"},
    {FlashExit::CannotSave, "cannot-save", S + 8, "an output file cannot be written"},
    {FlashExit::NoResponse, "no-response", S + 2, "the unit stopped answering"},
    {FlashExit::UnitBusy, "unit-busy", S + 5, "another process is updating the unit"},
    {FlashExit::VerifyFailed, "verification-failed", S + 1, "the unit's CRC differs from the file's"},
    {FlashExit::HistoryAltered, "history-altered", S + 10, "the history was changed after it was written"},
}};

// The outcomes, then a status for each ending signal: in numeric order.
constexpr auto EXIT_STATUSES = [] {
  std::array<ExitStatusRow, OUTCOMES.size() + std::size(ENDING_SIGNALS)> rows{};
  std::size_t i = 0;
  for (const ExitStatusRow& row : OUTCOMES) rows[i++] = row;
  for (const EndingSignal& ending : ENDING_SIGNALS) {
    // SIGTERM (15) becomes status 143 with rank 1. The shared word is what IsInterruptStatus tests
    // and what ExitStatusHelp groups by, so no outcome above may use it.
    rows[i++] = {static_cast<FlashExit>(128 + ending.signal), "interrupted", ending.seriousness,
                 ending.meaning};
  }
  return rows;
}();

const ExitStatusRow* Row(int status) {
  const auto* row =
      std::find_if(EXIT_STATUSES.begin(), EXIT_STATUSES.end(),
                   [status](const ExitStatusRow& r) { return static_cast<int>(r.status) == status; });
  return row == EXIT_STATUSES.end() ? nullptr : row;
}

// The fallback dereferences Row's result unchecked, so OUTCOMES must keep its NoVerdict row.
const ExitStatusRow& Known(int status) {
  const ExitStatusRow* row = Row(status);
  return row != nullptr ? *row : *Row(static_cast<int>(FlashExit::NoVerdict));
}

}  // namespace

std::span<const ExitStatusRow> ExitStatuses() {
  return EXIT_STATUSES;
}

bool IsInterruptStatus(int status) {
  const ExitStatusRow* row = Row(status);
  return row != nullptr && row->word == "interrupted";
}

std::string_view ExitWord(int status, bool dryRun) {
  if (status == 0 && dryRun) return "ready";
  return Known(status).word;
}

std::string_view ExitMeaning(int status) {
  return Known(status).meaning;
}

// An unknown status comes back as 70, not as itself: WorseStatus(0, 5) gives 70. WorseStatus(74,
// 143) gives 143, since rank 1 beats 17. Starting from 0 leaves the other status the winner.
int WorseStatus(int a, int b) {
  const ExitStatusRow& left = Known(a);
  const ExitStatusRow& right = Known(b);
  return static_cast<int>((right.seriousness < left.seriousness ? right : left).status);
}

namespace {

// Words joined by a space, in lines of at most WIDTH columns after indent.
std::string Wrapped(const std::vector<std::string>& items, const std::string& indent, const char* gap) {
  constexpr std::size_t WIDTH = 76;
  std::string text;
  std::string line = indent;
  for (const std::string& item : items) {
    const bool first = line.size() == indent.size();
    // The indent counts towards the 76 columns. An item too long for a line is not split: it
    // stands alone on an overlong one.
    if (!first && line.size() + std::strlen(gap) + item.size() > WIDTH) {
      text += line + '\n';
      line = indent;
    }
    // Tested again rather than reusing first, because a wrap just above has emptied the line and
    // the gap must then be left out.
    line += (line.size() == indent.size() ? "" : gap) + item;
  }
  return text + line + '\n';
}

}  // namespace

std::string ExitStatusHelp() {
  // Statuses that share a word are named together: "129 130 131 143 interrupted".
  std::vector<std::string> statuses;
  // Only neighbouring rows are grouped, which works because the signals' rows stand together at
  // the table's end. The inner loop takes at least row i itself, so i always moves on.
  for (std::size_t i = 0; i < EXIT_STATUSES.size();) {
    std::string item;
    std::size_t next = i;
    for (; next < EXIT_STATUSES.size() && EXIT_STATUSES[next].word == EXIT_STATUSES[i].word; ++next) {
      item += std::to_string(static_cast<int>(EXIT_STATUSES[next].status)) + ' ';
    }
    statuses.push_back(item + std::string(EXIT_STATUSES[i].word));
    i = next;
  }
  std::vector<const ExitStatusRow*> worstFirst;
  for (const ExitStatusRow& row : EXIT_STATUSES) {
    // No unit's run ends with the history's own status.
    if (row.status != FlashExit::Updated && row.status != FlashExit::HistoryAltered)
      worstFirst.push_back(&row);
  }
  // With distinct ranks the order is fully determined, though std::sort is not stable: it begins
  // 143 131 129 130 and ends with 64.
  std::sort(worstFirst.begin(), worstFirst.end(),
            [](const ExitStatusRow* a, const ExitStatusRow* b) { return a->seriousness < b->seriousness; });
  std::vector<std::string> ranking;
  // The sentence is cut into words so that it wraps together with the numbers that follow it.
  std::istringstream sentence("With --all or --continuous: the worst unit's, worst first:");
  for (std::string word; sentence >> word;) ranking.push_back(word);
  for (const ExitStatusRow* row : worstFirst)
    ranking.push_back(std::to_string(static_cast<int>(row->status)));
  // Added before wrapping, so that the full stop counts in the line's width.
  ranking.back() += '.';
  return "Exit status (the man page says when each comes):\n" + Wrapped(statuses, "  ", "   ") +
         Wrapped(ranking, "", " ");
}

// A signal outside ENDING_SIGNALS gives 130, since 128 plus its number would have no row in the
// table.
FlashExit ExitForInterrupt(int signal) {
  return FindEndingSignal(signal) != nullptr ? static_cast<FlashExit>(128 + signal) : FlashExit::Interrupted;
}

// Unplugged, CannotSave, Usage and HistoryAltered never come from here; a caller that needs one
// must choose it itself.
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
      // A dry run that cancelled itself ends with 0, which ExitWord then calls "ready"; any other
      // cancel gives 70.
      return stoppedAfterVersion ? FlashExit::Updated : FlashExit::NoVerdict;
    case RunVerdict::None:
      break;
  }
  return FlashExit::NoVerdict;
}

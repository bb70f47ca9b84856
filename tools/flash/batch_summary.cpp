#include "tools/flash/batch_summary.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Worst first: the user's own stop, then a fault of the tool, then what a
// unit did (a wrong flash before a unit that stopped answering before one
// that went away, before one another process held), then the files, then the
// arguments.
constexpr std::array<int, 13> SERIOUSNESS = {143, 131, 129, 130, 70, 76, 74, 69, 75, 66, 65, 73, 64};

constexpr int NO_VERDICT = static_cast<int>(FlashExit::NoVerdict);

// A status not in the table comes from no run of this tool: it counts as a
// fault of the tool.
int Known(int status) {
  return status == 0 || std::find(SERIOUSNESS.begin(), SERIOUSNESS.end(), status) != SERIOUSNESS.end()
             ? status
             : NO_VERDICT;
}

int Rank(int status) {
  if (status == 0) return static_cast<int>(SERIOUSNESS.size()) + 1;
  return static_cast<int>(std::find(SERIOUSNESS.begin(), SERIOUSNESS.end(), Known(status)) -
                          SERIOUSNESS.begin());
}

std::string_view StatusWord(int status, bool dryRun) {
  switch (status) {
    case 0:
      return dryRun ? "ready" : "updated";
    case 64:
      return "bad-arguments";
    case 65:
      return "file-refused";
    case 66:
      return "file-missing";
    case 69:
      return "no-unit";
    case 70:
      return "no-verdict";
    case 73:
      return "cannot-save";
    case 74:
      return "no-response";
    case 75:
      return "unit-busy";
    case 76:
      return "verification-failed";
    default:
      return IsInterruptStatus(status) ? "interrupted" : std::string_view{};
  }
}

std::string_view StateWords(UnitState state) {
  switch (state) {
    case UnitState::Untouched:
      return "not changed";
    case UnitState::Erasing:
      return "maybe erased";
    case UnitState::Writing:
      return "partly written";
    case UnitState::Written:
      return "written, not verified";
  }
  return {};
}

std::string SignalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

std::string Seconds(const ChildEnd& end) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(end.took).count());
  return text;
}

}  // namespace

int UnitStatus(const BatchUnit& unit) {
  return unit.end.how == ChildEnd::How::Exited ? unit.end.status : static_cast<int>(FlashExit::NoVerdict);
}

std::string ParentRecordVerdict(const BatchUnit& unit) {
  switch (unit.end.how) {
    case ChildEnd::How::Exited:
      return {};
    case ChildEnd::How::Crashed:
      return "crashed";
    case ChildEnd::How::Hung:
      return "hung";
    case ChildEnd::How::NotStarted:
      return "not-started";
  }
  return {};
}

std::string UnitVerdict(const BatchUnit& unit, bool dryRun) {
  std::string verdict;
  switch (unit.end.how) {
    case ChildEnd::How::Exited: {
      const std::string_view word = StatusWord(unit.end.status, dryRun);
      verdict = word.empty() ? "status " + std::to_string(unit.end.status) : std::string(word);
      // What a failed run left the unit as, when it touched the unit; an
      // interrupted one says so even when it did not. A failed verification
      // says itself that the unit is written.
      const int status = unit.end.status;
      const bool interrupted = IsInterruptStatus(status);
      if (interrupted || (status != 0 && status != 76 && unit.log.State() != UnitState::Untouched)) {
        verdict += ", ";
        verdict += StateWords(unit.log.State());
      }
      return verdict;
    }
    case ChildEnd::How::Crashed:
      verdict = "crashed (" + SignalName(unit.end.signal) + ")";
      break;
    case ChildEnd::How::Hung:
      verdict = "hung";
      break;
    case ChildEnd::How::NotStarted:
      return "not-started";
  }
  if (unit.log.State() != UnitState::Untouched) {
    verdict += ", ";
    verdict += StateWords(unit.log.State());
  }
  return verdict;
}

FlashExit MostSerious(const std::vector<BatchUnit>& units) {
  int worst = 0;
  for (const BatchUnit& unit : units) {
    const int status = UnitStatus(unit);
    if (Rank(status) < Rank(worst)) worst = status;
  }
  return static_cast<FlashExit>(Known(worst));
}

void PrintSummary(std::ostream& out, const std::vector<BatchUnit>& units, bool dryRun) {
  struct Row {
    std::string cells[4];
  };
  std::vector<Row> rows = {{{"UNIT", "SERIAL", "VERDICT", "TIME"}}};
  std::size_t succeeded = 0;
  for (const BatchUnit& unit : units) {
    rows.push_back(
        {{unit.name, unit.serial.empty() ? "-" : unit.serial, UnitVerdict(unit, dryRun), Seconds(unit.end)}});
    if (unit.ended && UnitStatus(unit) == 0) ++succeeded;
  }
  std::size_t widths[3] = {0, 0, 0};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < 3; ++c) widths[c] = std::max(widths[c], row.cells[c].size());
  }
  out << "Summary:\n";
  for (const Row& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < 3; ++c) {
      line += ' ' + row.cells[c] + std::string(widths[c] - row.cells[c].size() + 1, ' ');
    }
    out << line << ' ' << row.cells[3] << '\n';
  }
  out << succeeded << " of " << units.size() << (units.size() == 1 ? " unit " : " units ")
      << (dryRun ? "ready" : "updated") << '\n';
}

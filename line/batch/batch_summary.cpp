/*
 * Turns what the parent saw of each unit's child into a status, a verdict text, a time and the
 * table that closes a run. The functions work from the unit's end, and from its last phase and its
 * unplugged flag where these change the answer. PrintSummary counts successes by UnitStatus, and
 * MostSerious folds the same statuses into one, so the table and the run's status rest on the same
 * reading.
 */
#include "line/batch/batch_summary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

std::string SignalName(int signal) {
  // sigabbrev_np leaves out the SIG, giving KILL for SIGKILL, and is null for a number it has no
  // name for.
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

std::string Seconds(const BatchUnit& unit) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", UnitSeconds(unit));
  return text;
}

UnitState StateOf(const BatchUnit& unit) {
  return StateAt(unit.phase);
}

}  // namespace

std::string UnitName(const std::string& usbPort, const std::string& node) {
  return usbPort.empty() ? node : usbPort;
}

int UnitStatus(const BatchUnit& unit) {
  if (unit.end.how == ChildEnd::How::Exited) return unit.end.status;
  // One that went before its child could start was never there to flash.
  const bool missed = unit.end.how == ChildEnd::How::NotStarted && unit.unplugged;
  return static_cast<int>(missed ? FlashExit::Unplugged : FlashExit::NoVerdict);
}

std::string ParentRecordVerdict(const BatchUnit& unit) {
  switch (unit.end.how) {
    case ChildEnd::How::Exited:
      // One whose unit went before it opened it knew no more of the unit
      // than its node, and left the record to its parent.
      if (unit.end.status == static_cast<int>(FlashExit::Unplugged) && unit.phase == UnitPhase::Loading)
        return "unplugged";
      // Empty tells the caller to write no record, or the unit would have two.
      return {};
    case ChildEnd::How::Crashed:
      return "crashed";
    case ChildEnd::How::Hung:
      return "hung";
    case ChildEnd::How::NotStarted:
      return unit.unplugged ? "unplugged" : "not-started";
  }
  return {};
}

std::string UnitVerdict(const BatchUnit& unit, bool dryRun) {
  std::string verdict;
  switch (unit.end.how) {
    case ChildEnd::How::Exited: {
      verdict = ExitWord(unit.end.status, dryRun);
      const bool saysSo = unit.end.status == static_cast<int>(FlashExit::Unplugged);
      // A unit that went after a good run keeps its plain verdict, and the word for Unplugged
      // already says it.
      if (unit.unplugged && unit.end.status != 0 && !saysSo) verdict += " (unplugged)";
      // What a failed run left the unit as, when it touched the unit; an
      // interrupted one says so even when it did not. A failed verification
      // says itself that the unit is written.
      const int status = unit.end.status;
      const bool interrupted = IsInterruptStatus(status);
      if (interrupted || (status != 0 && status != static_cast<int>(FlashExit::VerifyFailed) &&
                          StateOf(unit) != UnitState::Untouched)) {
        verdict += ", ";
        verdict += StateWords(StateOf(unit));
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
      // Returns at once, as no child ran that could have changed the unit.
      return unit.unplugged ? "unplugged before it was flashed" : "not-started";
  }
  if (StateOf(unit) != UnitState::Untouched) {
    verdict += ", ";
    verdict += StateWords(StateOf(unit));
  }
  return verdict;
}

double UnitSeconds(const BatchUnit& unit) {
  // A child that crashed or hung may have told no verdict; the time its end carries stands in.
  return unit.verdict ? unit.verdict->seconds : std::chrono::duration<double>(unit.end.took).count();
}

FlashExit MostSerious(const std::vector<BatchUnit>& units) {
  // Starts from success, so an empty list gives 0 too.
  int worst = 0;
  for (const BatchUnit& unit : units) worst = WorseStatus(worst, UnitStatus(unit));
  return static_cast<FlashExit>(worst);
}

void PrintSummary(std::ostream& out, const std::vector<BatchUnit>& units, bool dryRun) {
  struct Row {
    std::string cells[4];
  };
  std::vector<Row> rows = {{{"UNIT", "SERIAL", "VERDICT", "TIME"}}};
  std::size_t succeeded = 0;
  for (const BatchUnit& unit : units) {
    rows.push_back(
        {{unit.name, unit.serial.empty() ? "-" : unit.serial, UnitVerdict(unit, dryRun), Seconds(unit)}});
    // A unit still running holds only a default end, so its status counts once ended is set.
    if (unit.ended && UnitStatus(unit) == 0) ++succeeded;
  }
  // TIME is the last column and needs no width; padding it would only leave spaces at the line's
  // end.
  std::size_t widths[3] = {0, 0, 0};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < 3; ++c) widths[c] = std::max(widths[c], row.cells[c].size());
  }
  out << "Summary:\n";
  for (const Row& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < 3; ++c) {
      // The header is among the rows measured, so the subtraction can't go below zero. With a
      // widest name of 5, UNIT gets 5 - 4 + 1 = 2 spaces and that name 1.
      line += ' ' + row.cells[c] + std::string(widths[c] - row.cells[c].size() + 1, ' ');
    }
    out << line << ' ' << row.cells[3] << '\n';
  }
  out << succeeded << " of " << units.size() << (units.size() == 1 ? " unit " : " units ")
      << (dryRun ? "ready" : "updated") << '\n';
}

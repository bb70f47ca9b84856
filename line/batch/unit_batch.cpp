/*
 * Flashes several units, each in a child process of its own. Flash adds a unit and gives it the
 * waiting spare, or else a new child; KeepSpare starts the next spare. Lines, events and ends come
 * back through the callbacks handed to m_children, which find the unit in m_unitOfChild, update
 * its BatchUnit and pass it to the view. Units, view entries and children are numbered apart, so
 * an index is translated on the way from one to another. Ended units wait in m_ended for
 * TakeEnded.
 */
#include "line/batch/unit_batch.h"

#include "line/children/flash_program.h"
#include "line/children/handed_node.h"

std::vector<std::string> ChildArguments(const LineOptions& options, const std::string& firmwarePath,
                                        const std::string& releaseSha256, const std::string& node) {
  std::vector<std::string> arguments = {"--firmware", firmwarePath};
  // A spare's -, alone, would read as an option.
  if (node == HANDED_NODE) {
    arguments.push_back(std::string("--device=") + HANDED_NODE);
  } else {
    arguments.insert(arguments.end(), {"--device", node});
  }
  arguments.insert(arguments.end(), {"--events-fd", std::to_string(UnitChildren::EVENTS_FD),
                                     "--expect-sha256", releaseSha256});
  if (options.requireSignature) arguments.emplace_back("--require-signature");
  for (const std::string& key : options.trustedKeys)
    arguments.insert(arguments.end(), {"--trusted-key", key});
  if (options.dryRun) arguments.emplace_back("--dry-run");
  if (options.quiet) arguments.emplace_back("--quiet");
  // Repeated rather than given a number: verbosity 2 passes --verbose twice.
  for (int v = 0; v < options.verbosity; ++v) arguments.emplace_back("--verbose");
  if (!options.reportPath.empty()) arguments.insert(arguments.end(), {"--report", options.reportPath});
  if (!options.historyPath.empty()) arguments.insert(arguments.end(), {"--history", options.historyPath});
  if (options.noHistory) arguments.emplace_back("--no-history");
  if (options.allowDowngrade) arguments.emplace_back("--allow-downgrade");
  // A child makes the same rack of virtual units and flashes its own one.
  if (options.virtualUnits > 0) {
    arguments.insert(arguments.end(), {"--virtual-units", std::to_string(options.virtualUnits)});
    if (options.usbTiming) arguments.emplace_back("--usb-timing");
    if (!options.virtualFlashPath.empty())
      arguments.insert(arguments.end(), {"--virtual-flash", options.virtualFlashPath});
    if (const char* fault = FaultName(options.virtualFault))
      arguments.insert(arguments.end(), {"--virtual-fault", fault});
    std::string faultsAt;
    for (const auto& [number, fault] : options.virtualFaultsAt) {
      // The comma goes in only once the list has an entry, so units 2 and 5 give the form
      // 2=name,5=name; a fault without a name adds nothing.
      if (const char* name = FaultName(fault))
        faultsAt += (faultsAt.empty() ? "" : ",") + std::to_string(number) + "=" + name;
    }
    if (!faultsAt.empty()) arguments.insert(arguments.end(), {"--virtual-faults", faultsAt});
  }
  return arguments;
}

UnitBatch::UnitBatch(const LineOptions& options, std::string firmwarePath, FirmwareFacts release,
                     std::string executable, UnitView& view, RunReportFile* report)
    : m_options(options),
      m_firmwarePath(std::move(firmwarePath)),
      m_release(std::move(release)),
      m_executable(std::move(executable)),
      m_view(view),
      m_report(report),
      m_history(options),
      m_children({[this](std::size_t child, std::string_view line, bool error) {
                    // at() throws for a child without an entry, so Flash and KeepSpare push theirs
                    // before they start the child. The children are taken to be numbered in the
                    // order they are started, one entry each.
                    if (m_unitOfChild.at(child) != NO_UNIT) {
                      ChildLine(m_unitOfChild[child], line, error);
                    } else if (!m_stopping) {
                      m_view.Problem("a spare child: " + std::string(line));
                    }
                  },
                  [this](std::size_t child, std::string_view line) {
                    // A spare's own (its start) is no unit's.
                    if (m_unitOfChild.at(child) != NO_UNIT) ChildEvent(m_unitOfChild[child], line);
                  },
                  [this](std::size_t child, const ChildEnd& end) {
                    if (m_unitOfChild.at(child) != NO_UNIT) {
                      ChildEnded(m_unitOfChild[child], end);
                    } else {
                      SpareEnded(child, end);
                    }
                  }},
                 CHILD_SILENCE_LIMIT) {}

std::size_t UnitBatch::AddUnit(const HidInterfaceInfo& unit) {
  BatchUnit added;
  added.node = unit.path;
  added.port = unit.usbPort;
  added.serial = unit.serialNumber;
  added.name = UnitName(unit.usbPort, unit.path);
  // The view gets the unit before it is moved from. Both vectors grow here together, so one index
  // serves for m_units and m_viewIndex. The push may move the units in memory, so no reference
  // into m_units may be held across a call.
  m_viewIndex.push_back(m_view.Add(added));
  m_units.push_back(std::move(added));
  return m_units.size() - 1;
}

std::size_t UnitBatch::Flash(const HidInterfaceInfo& unit) {
  const std::size_t index = AddUnit(unit);
  const std::optional<std::size_t> spare = m_spare;
  // Cleared before the hand-over, so a spare is tried once whether or not it takes the unit.
  m_spare.reset();
  if (spare && m_children.Hand(*spare, HandLine(unit.path))) {
    // After a first unit and a spare, m_unitOfChild is {0, NO_UNIT}. If the spare takes the second
    // unit it becomes {0, 1}; if not, {0, NO_UNIT, 1}, and unit 1 runs as child 2.
    m_unitOfChild[*spare] = index;
    return index;
  }
  // A spare that could not take it has gone: its end is reported as it is
  // reaped.
  m_unitOfChild.push_back(index);
  m_children.Start(m_executable, PROGRAM,
                   ChildArguments(m_options, m_firmwarePath, m_release.sha256, unit.path));
  return index;
}

void UnitBatch::KeepSpare() {
  if (m_spare || m_stopping) return;
  // The next child's number is the current size, read before the push.
  m_spare = m_unitOfChild.size();
  m_unitOfChild.push_back(NO_UNIT);
  m_children.StartWaiting(m_executable, PROGRAM,
                          ChildArguments(m_options, m_firmwarePath, m_release.sha256, HANDED_NODE));
}

void UnitBatch::Interrupt(int signal) {
  // Set before the signal goes out, so that spares it ends are not reported as problems.
  m_stopping = true;
  m_spare.reset();
  m_children.Signal(signal, CHILD_STOP_LIMIT);
}

void UnitBatch::SpareEnded(std::size_t child, const ChildEnd& end) {
  // The child may be an older spare that failed to take a unit; m_spare then names a newer one, or
  // nothing, and must stay.
  if (m_spare == child) m_spare.reset();
  if (m_stopping) return;
  std::string how;
  switch (end.how) {
    case ChildEnd::How::Exited:
      how = "it exited with status " + std::to_string(end.status);
      break;
    case ChildEnd::How::Crashed:
      how = "signal " + std::to_string(end.signal) + " ended it";
      break;
    case ChildEnd::How::Hung:
      how = "it was killed";
      break;
    case ChildEnd::How::NotStarted:
      how = "it could not be started";
      break;
  }
  m_view.Problem("a spare child ended before it had a unit (" + how +
                 "); the next unit gets a child of its own");
}

std::size_t UnitBatch::Missed(const HidInterfaceInfo& unit, std::string_view why) {
  const std::size_t index = AddUnit(unit);
  BatchUnit& missed = m_units[index];
  missed.ended = true;
  missed.end.how = ChildEnd::How::NotStarted;
  // With NotStarted this makes the status Unplugged and the record's verdict "unplugged". No child
  // exists, so m_unitOfChild gets no entry.
  missed.unplugged = true;
  m_view.UnitLine(m_viewIndex[index], why, true);
  m_view.Done(m_viewIndex[index], missed);
  m_view.UnitLine(m_viewIndex[index], "verdict: " + UnitVerdict(missed, m_options.dryRun), false);
  m_ended.push_back(index);
  AppendRecord(missed, ParentRecordVerdict(missed));
  return index;
}

std::vector<std::size_t> UnitBatch::TakeEnded() {
  std::vector<std::size_t> ended;
  // The swap leaves m_ended empty, so each ended unit is handed out once.
  ended.swap(m_ended);
  return ended;
}

void UnitBatch::ChildLine(std::size_t unit, std::string_view line, bool error) {
  m_view.UnitLine(m_viewIndex[unit], line, error);
}

void UnitBatch::ChildEvent(std::size_t index, std::string_view line) {
  const std::optional<UnitEvent> event = ParseEventLine(line);
  if (!event) return;
  BatchUnit& unit = m_units.at(index);
  switch (event->kind) {
    case UnitEvent::Kind::Phase:
      unit.phase = event->phase;
      break;
    case UnitEvent::Kind::Progress:
      unit.percent = event->percent;
      break;
    case UnitEvent::Kind::Bootloader:
      unit.bootloader = event->bootloader;
      break;
    case UnitEvent::Kind::Box:
      unit.box = event;
      break;
    case UnitEvent::Kind::Verdict:
      // The verdict carries the last phase too, and UnitVerdict words the unit's state by it.
      unit.phase = event->phase;
      unit.verdict = event;
      break;
  }
  m_view.Changed(m_viewIndex[index], unit);
}

void UnitBatch::ChildEnded(std::size_t index, const ChildEnd& end) {
  BatchUnit& unit = m_units.at(index);
  unit.ended = true;
  // Stored before the lines below, as the verdict, status and record are all read from it.
  unit.end = end;
  m_view.Done(m_viewIndex[index], unit);
  m_view.UnitLine(m_viewIndex[index], "verdict: " + UnitVerdict(unit, m_options.dryRun), false);
  m_ended.push_back(index);
  // A child that ended by itself wrote its own record.
  AppendRecord(unit, ParentRecordVerdict(unit));
}

void UnitBatch::AppendRecord(const BatchUnit& unit, std::string_view verdict) {
  const bool report = m_report != nullptr && m_report->IsOpen();
  if ((!report && m_history.Path().empty()) || verdict.empty()) return;
  // A child flashes the release or nothing.
  UnitRecord record = FirmwareRecord(m_firmwarePath);
  NameFirmware(record, m_release);
  record.time = UtcTimestamp();
  NameUnit(record, unit.port, unit.serial, m_options.InProcessUnits());
  record.bootloader = unit.bootloader;
  record.verdict = verdict;
  record.status = UnitStatus(unit);
  record.seconds = UnitSeconds(unit);
  std::string why;
  // A report that can't be written is shown as a problem, and the history is still tried.
  if (report && !m_report->Append(record, &why))
    m_view.Problem("--report " + m_options.reportPath + ": " + why);
  if (!m_history.Write(record, &why)) m_view.Problem("history " + m_history.Path() + ": " + why);
}

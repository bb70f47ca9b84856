/*
 * Flashes units by running this same executable as one child per unit, and turns what the children
 * print and how they end into board updates and report records. Flash starts a child; its lines
 * come back through ChildLine and its end through ChildEnded, which queues its number until
 * TakeEnded collects it. m_units and m_boardIndex are both looked up by the child's number, so
 * they must grow together, one entry per child started.
 */
#include "tools/flash/unit_batch.h"

#include <iostream>

namespace {

constexpr const char* PROGRAM = "kelvox-flash";
// The running executable itself, whatever its path or name.
constexpr const char* SELF = "/proc/self/exe";

const char* FaultName(VirtualFault fault) {
  switch (fault) {
    case VirtualFault::Silent:
      return "silent";
    case VirtualFault::BadFlash:
      return "bad-flash";
    case VirtualFault::None:
      break;
  }
  // For None there is no name, and ChildArguments then leaves --virtual-fault out.
  return nullptr;
}

}  // namespace

std::vector<std::string> ChildArguments(const FlashOptions& options, const std::string& firmwarePath,
                                        const std::string& node) {
  std::vector<std::string> arguments = {"--firmware", firmwarePath, "--device", node};
  if (options.dryRun) arguments.emplace_back("--dry-run");
  if (!options.reportPath.empty()) arguments.insert(arguments.end(), {"--report", options.reportPath});
  // A child makes the same bench of virtual units and flashes its own one.
  if (options.virtualUnits > 0) {
    arguments.insert(arguments.end(), {"--virtual-units", std::to_string(options.virtualUnits)});
    if (options.usbTiming) arguments.emplace_back("--usb-timing");
    if (!options.virtualFlashPath.empty())
      arguments.insert(arguments.end(), {"--virtual-flash", options.virtualFlashPath});
    if (const char* fault = FaultName(options.virtualFault))
      arguments.insert(arguments.end(), {"--virtual-fault", fault});
  }
  return arguments;
}

// Both callbacks capture this, so the object must stay at its address for as long as m_children
// can call them.
UnitBatch::UnitBatch(const FlashOptions& options, std::string firmwarePath, UnitBoard& board,
                     RunReportFile* report)
    : m_options(options),
      m_firmwarePath(std::move(firmwarePath)),
      m_board(board),
      m_report(report),
      m_children(
          {[this](std::size_t child, std::string_view line, bool error) { ChildLine(child, line, error); },
           [this](std::size_t child, const ChildEnd& end) { ChildEnded(child, end); }},
          CHILD_SILENCE_LIMIT) {}

std::size_t UnitBatch::Flash(const HidInterfaceInfo& unit) {
  BatchUnit added;
  added.node = unit.path;
  added.port = unit.usbPort;
  added.serial = unit.serialNumber;
  added.name = UnitName(unit.usbPort, unit.path);
  m_boardIndex.push_back(m_board.Add(added.name));
  m_units.push_back(std::move(added));
  // The number Start returns must be the position of the entries just pushed: the first child is 0
  // and finds m_units[0] and m_boardIndex[0].
  const std::size_t child =
      m_children.Start(SELF, PROGRAM, ChildArguments(m_options, m_firmwarePath, unit.path));
  return child;
}

std::vector<std::size_t> UnitBatch::TakeEnded() {
  std::vector<std::size_t> ended;
  // The swap leaves m_ended empty, so an ended child is handed over once.
  ended.swap(m_ended);
  return ended;
}

void UnitBatch::ChildLine(std::size_t child, std::string_view line, bool error) {
  BatchUnit& unit = m_units.at(child);
  if (!error) {
    // A progress line only moves the bar: it is neither logged nor shown as text. A negative
    // figure marks an ordinary line.
    const int figure = ProgressLineFigure(line);
    if (figure >= 0) {
      m_board.Progress(m_boardIndex[child], figure);
      return;
    }
    std::string text(line);
    text.push_back('\n');
    unit.log.LogText(text);
  }
  // Error lines are shown too, but skip unit.log, from which ChildEnded takes the bootloader
  // version.
  m_board.UnitLine(m_boardIndex[child], line, error);
}

void UnitBatch::ChildEnded(std::size_t child, const ChildEnd& end) {
  BatchUnit& unit = m_units.at(child);
  unit.ended = true;
  // Stored before the calls below, since UnitVerdict, ParentRecordVerdict and UnitStatus are given
  // only the unit.
  unit.end = end;
  m_board.Done(m_boardIndex[child]);
  m_board.UnitLine(m_boardIndex[child], "verdict: " + UnitVerdict(unit, m_options.dryRun), false);
  // Queued ahead of the early return, so TakeEnded reports the child even when no record is
  // written.
  m_ended.push_back(child);

  const std::string verdict = ParentRecordVerdict(unit);
  if (m_report == nullptr || !m_report->IsOpen() || verdict.empty()) return;
  UnitRecord record = FirmwareRecord(m_firmwarePath);
  record.time = UtcTimestamp();
  // An empty port or serial leaves the field as FirmwareRecord made it.
  if (!unit.port.empty()) record.port = unit.port;
  if (!unit.serial.empty()) record.serial = unit.serial;
  record.bootloader = unit.log.BootloaderVersion();
  record.verdict = verdict;
  record.status = UnitStatus(unit);
  // Fractions are kept: 1500 ms is recorded as 1.5.
  record.seconds = std::chrono::duration<double>(end.took).count();
  std::string why;
  // A failed append is only told on stderr; the unit's own end and status stay as they are.
  if (!m_report->Append(record, &why))
    std::cerr << PROGRAM << ": --report " << m_options.reportPath << ": " << why << '\n';
}

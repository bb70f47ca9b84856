#pragma once
// Flashes several units at once, each by a child process of its own:
// kelvox-flash on that unit alone, chosen by its node (kelvox-flash runs
// itself again, the station window the kelvox-flash beside it).
// The units' link buffers are process-wide, so one process per unit is what
// keeps one unit's fault from another's run.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "line/batch/batch_summary.h"
#include "line/batch/unit_view.h"
#include "line/children/unit_children.h"
#include "line/options/line_options.h"
#include "line/verdict/run_report.h"
#include "line/verdict/verdict_history.h"

// A child that prints nothing for this long is killed as hung. The longest
// written retry schedule (the erase and the CRC: 3 tries 5 s apart) ends a
// silent unit's run in about 15 s with a line; 60 s is four times that.
inline constexpr std::chrono::seconds CHILD_SILENCE_LIMIT{60};
// After a signal was passed on, how long a child has to end.
inline constexpr std::chrono::seconds CHILD_STOP_LIMIT{10};
// The running executable itself, whatever its path or name.
inline constexpr const char* SELF_EXECUTABLE = "/proc/self/exe";

// The arguments a child is given to flash the unit at node: the options that
// apply to one unit, that unit chosen, its events sent to the parent, and
// the line's release (its SHA-256) as its pin, in place of any the user gave,
// which the release was checked against. node is HANDED_NODE for a spare.
std::vector<std::string> ChildArguments(const LineOptions& options, const std::string& firmwarePath,
                                        const std::string& releaseSha256, const std::string& node);

class UnitBatch {
 public:
  // release: the line's load of the file at firmwarePath (LoadLineRelease),
  // which every child is pinned to. executable: kelvox-flash, run once per
  // unit. report: where the records of children that wrote none go (those
  // that crashed or hung); nullptr without --report. Each child that ends by
  // itself appends its own record to the same file, and to the history the
  // batch writes those records to as well.
  UnitBatch(const LineOptions& options, std::string firmwarePath, FirmwareFacts release,
            std::string executable, UnitView& view, RunReportFile* report);

  // Flashes unit by the spare child, if one is waiting, or else by a child
  // started now; returns its number.
  std::size_t Flash(const HidInterfaceInfo& unit);
  // Starts a spare child if none waits: kelvox-flash started and its options
  // read before its unit is plugged in, so that the next unit does not wait
  // for a process to start. It loads the file once it has its unit, as any
  // child does. One that ends before it has a unit is reported, and the
  // next unit gets a child of its own.
  void KeepSpare();
  std::size_t Running() const { return m_children.Running(); }
  // Reads the children's output for at most wait, or until one of wakers is
  // readable, and reaps those that ended.
  void Pump(std::chrono::milliseconds wait, std::span<const int> wakers = {}) {
    m_children.Pump(wait, wakers);
  }
  // Passes the signal on to every child still running; a spare ends.
  void Interrupt(int signal);
  const std::vector<BatchUnit>& Units() const { return m_units; }
  // Its unit went while its child ran.
  void Unplugged(std::size_t unit) { m_units.at(unit).unplugged = true; }
  // A unit that went before its child could start: reported as one that was
  // not flashed, with its record.
  std::size_t Missed(const HidInterfaceInfo& unit, std::string_view why);
  // The units that ended since the last call.
  std::vector<std::size_t> TakeEnded();

 private:
  // The unit of a child that has none yet: a spare.
  static constexpr std::size_t NO_UNIT = static_cast<std::size_t>(-1);

  std::size_t AddUnit(const HidInterfaceInfo& unit);
  void ChildLine(std::size_t unit, std::string_view line, bool error);
  void ChildEvent(std::size_t unit, std::string_view line);
  void AppendRecord(const BatchUnit& unit, std::string_view verdict);
  void ChildEnded(std::size_t unit, const ChildEnd& end);
  void SpareEnded(std::size_t child, const ChildEnd& end);

  const LineOptions& m_options;
  std::string m_firmwarePath;
  FirmwareFacts m_release;
  std::string m_executable;
  UnitView& m_view;
  RunReportFile* m_report;
  VerdictHistory m_history;  // the same for the records the batch writes
  // One per unit, in the order they were added: the children's numbers are
  // the same, as every unit added starts one, except a missed one.
  std::vector<BatchUnit> m_units;
  std::vector<std::size_t> m_viewIndex;
  std::vector<std::size_t> m_unitOfChild;
  std::vector<std::size_t> m_ended;
  std::optional<std::size_t> m_spare;  // the child waiting for a unit
  bool m_stopping = false;
  UnitChildren m_children;
};

#pragma once
// What kelvox-flash prints while it flashes several units at once: each
// unit's lines with its name in front ("[1-2.3] Erace Flash..."), and its
// progress. On a terminal each unit running has a bar of its own, kept in a
// block below the last line; otherwise each unit's progress is a line at
// each tenth, so that logs of scripted runs stay short; or no progress at
// all.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "line/batch/unit_view.h"
#include "tools/flash/options/flash_options.h"

class UnitBoard : public UnitView {
 public:
  enum class Mode { Terminal, Plain, LinesOnly };

  // out and err: the streams of the tool's standard output and error.
  // columns: the terminal's width (0 when not known).
  UnitBoard(std::ostream& out, std::ostream& err, Mode mode, int columns = 0)
      : m_out(out), m_err(err), m_mode(mode), m_columns(columns) {}

  // A unit and the name its lines carry; returns its number, 0 for the first.
  std::size_t Add(std::string name);
  void Progress(std::size_t unit, int percent);
  // The unit's run ended: its bar goes.
  void Done(std::size_t unit);

  // As a view of a line: a unit by its name, its bar from its events.
  std::size_t Add(const BatchUnit& unit) override { return Add(unit.name); }
  // One line of the unit's, to standard output or error.
  void UnitLine(std::size_t unit, std::string_view text, bool error) override;
  void Changed(std::size_t unit, const BatchUnit& now) override;
  void Done(std::size_t unit, const BatchUnit& /*ended*/) override { Done(unit); }
  // The lines a unit printed stay as they are.
  void Pulled(std::size_t /*unit*/) override {}
  // A line of the tool's own.
  void Line(std::string_view text) override;
  // On the error stream, named by the tool.
  void Problem(std::string_view text) override;
  // Takes the bars off the terminal.
  void Finish();

 private:
  struct Unit {
    std::string name;
    int percent = -1;  // -1: no figure yet
    bool done = false;
  };

  void Print(std::ostream& stream, std::string_view text);
  void DrawBars();
  void EraseBars();

  std::ostream& m_out;
  std::ostream& m_err;
  Mode m_mode;
  int m_columns;
  std::vector<Unit> m_units;
  std::size_t m_barsShown = 0;  // the lines the block takes now
};

// The board for standard output as --progress asks: by default bars on a
// terminal that takes them (not TERM=dumb), lines otherwise.
UnitBoard StandardOutputBoard(ProgressStyle style);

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

#include "tools/flash/options/flash_options.h"

class UnitBoard {
 public:
  enum class Mode { Terminal, Plain, LinesOnly };

  // out and err: the streams of the tool's standard output and error.
  // columns: the terminal's width (0 when not known).
  UnitBoard(std::ostream& out, std::ostream& err, Mode mode, int columns = 0)
      : m_out(out), m_err(err), m_mode(mode), m_columns(columns) {}

  // A unit and the name its lines carry; returns its number, 0 for the first.
  std::size_t Add(std::string name);
  // One line of the unit's, to standard output or error.
  void UnitLine(std::size_t unit, std::string_view text, bool error);
  void Progress(std::size_t unit, int percent);
  // The unit's run ended: its bar goes.
  void Done(std::size_t unit);
  // A line of the tool's own.
  void Line(std::string_view text);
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

// The name a unit's lines carry: its USB port path, or its node when it has
// no USB parent.
std::string UnitName(const std::string& usbPort, const std::string& node);

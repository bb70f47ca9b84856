#pragma once
// What shows a line of units as their children tell it: the terminal's board
// (unit_board) and the station window's tiles are two views of the same
// events.
#include <cstddef>
#include <string>
#include <string_view>

#include "line/batch/batch_summary.h"

class UnitView {
 public:
  virtual ~UnitView() = default;

  // A unit whose run begins (or one that went before it could); returns the
  // view's number for it.
  virtual std::size_t Add(const BatchUnit& unit) = 0;
  // One line its child printed, for people.
  virtual void UnitLine(std::size_t unit, std::string_view text, bool error) = 0;
  // Its events moved it on: its phase, bar, bootloader or box, as now holds.
  virtual void Changed(std::size_t unit, const BatchUnit& now) = 0;
  // Its run ended; ended holds its end and what it left the unit as.
  virtual void Done(std::size_t unit, const BatchUnit& ended) = 0;
  // Its unit went after its run ended: its socket is free.
  virtual void Pulled(std::size_t unit) = 0;
  // A line of the station's own: the tally, a wait.
  virtual void Line(std::string_view text) = 0;
  // A fault of the line's own that no unit's verdict says: a record that
  // could not be written ("--report bench.jsonl: No space left on device").
  virtual void Problem(std::string_view text) = 0;
};

#pragma once
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/line_splitter.h"

// Everything kelvox-flash prints while the window runs, on one stream, in the
// order it happens: the log's lines, the message boxes as lines, and the
// progress. On a terminal the progress is a bar kept below the last line and
// redrawn only when its figure changes; otherwise it is a plain percentage
// line, at most one a second, so that logs of scripted runs stay short.
class ConsoleView {
 public:
  using Clock = std::chrono::steady_clock;
  // LinesOnly: no progress at all, for a child whose parent has it as events.
  enum class Mode { Terminal, Plain, LinesOnly };

  static constexpr int BAR_WIDTH = 40;

  // barWidth: the marks of the bar; the whole bar line is 8 columns wider.
  ConsoleView(std::ostream& out, Mode mode, int barWidth = BAR_WIDTH)
      : m_out(out), m_mode(mode), m_barWidth(barWidth) {}

  // Text the log grew by; it is printed line by line as lines complete
  // (CR LF or LF ends a line).
  void LogText(std::string_view appended);
  // One whole line of the tool's own, without its end.
  void Line(std::string_view text);
  // The lines beneath a box's text (its cause and hint), each indented
  // under the box's line; nothing for an empty detail.
  void Detail(std::string_view detail);
  void Progress(int percent, Clock::time_point now);
  // Prints a log line left without its end and takes the bar off the terminal.
  void Finish();

 private:
  static constexpr std::chrono::seconds PLAIN_INTERVAL{1};
  static constexpr const char* DETAIL_INDENT = "  ";

  void PrintLine(std::string_view text);
  void DrawBar();
  void EraseBar();

  std::ostream& m_out;
  Mode m_mode;
  int m_barWidth;
  LineSplitter m_lines;
  int m_percent = -1;  // the figure last drawn or printed; -1: none yet
  bool m_barShown = false;
  std::size_t m_barLength = 0;
  Clock::time_point m_lastPlainLine;
};

// The line kelvox-flash prints for a message box: its kind, then its text.
std::string MessageBoxLine(unsigned type, std::string_view text);

// The bar's width for a terminal of this many columns: a line that wrapped
// could not be redrawn in place.
int BarWidthFor(int columns);

// The bar's figure: position within [lower, upper] in whole percent.
int ProgressPercent(int lower, int upper, int position);

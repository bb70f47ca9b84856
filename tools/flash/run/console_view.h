#pragma once
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "line/children/line_splitter.h"
#include "tools/flash/run/run_progress.h"

// Everything kelvox-flash prints while the window runs, in the order it
// happens: the log's lines and the progress on one stream (standard output,
// or standard error under --json), the error boxes with their cause and hint
// on standard error. On a terminal the progress is a bar kept below the last
// line and redrawn only when it changes; otherwise it is a plain line, the
// first once the progress has run a second, then at most one a second and
// the end, so that logs of scripted runs stay short and a run of a moment
// prints none. Quiet, only the verdict is printed: a box, or the tool's own
// verdict line.
class ConsoleView {
 public:
  using Clock = std::chrono::steady_clock;
  // LinesOnly: no progress at all (--progress=none, or a child whose parent
  // has it as events).
  enum class Mode { Terminal, Plain, LinesOnly };

  static constexpr int BAR_WIDTH = 40;
  // The columns the bar keeps for what the run is doing, room for the longest
  // ("writing 1.2 of 5.0 MiB image, 10:37 left").
  static constexpr int TEXT_ROOM = 41;

  struct Options {
    Mode mode = Mode::Plain;
    int barWidth = BAR_WIDTH;  // the marks of the bar
    // The longest text the bar line shows beside its figure; a longer one is
    // cut, so that the line never wraps.
    int textRoom = TEXT_ROOM;
    bool quiet = false;
    // Standard output and standard error are one terminal: an error box
    // leaves out the detail lines the log has just shown there.
    bool oneTerminal = false;
  };

  ConsoleView(std::ostream& out, std::ostream& err, Options options)
      : m_out(out),
        m_err(err),
        m_mode(options.quiet ? Mode::LinesOnly : options.mode),
        m_barWidth(options.barWidth),
        m_textRoom(options.textRoom),
        m_quiet(options.quiet),
        m_oneTerminal(options.oneTerminal) {}

  // Text the log grew by; it is printed line by line as lines complete
  // (CR LF or LF ends a line).
  void LogText(std::string_view appended);
  // One whole line of the tool's own, without its end, as the log's lines go.
  void Line(std::string_view text);
  // The verdict, as a line of the tool's own ("Dry run: ...").
  void VerdictLine(std::string_view text);
  // A message box: its line ("error: ..." or "info: ..."), then its detail
  // (cause and hint), each line indented under it. Error boxes go to
  // standard error.
  void Box(unsigned type, std::string_view text, std::string_view detail);
  void Progress(const ProgressFigure& figure, Clock::time_point now);
  // Prints a log line left without its end and takes the bar off the terminal.
  void Finish();

 private:
  static constexpr std::chrono::seconds PLAIN_INTERVAL{1};
  static constexpr const char* DETAIL_INDENT = "  ";

  void PrintLine(std::ostream& stream, std::string_view text);
  void DrawBar();
  void EraseBar();

  std::ostream& m_out;
  std::ostream& m_err;
  Mode m_mode;
  int m_barWidth;
  int m_textRoom;
  bool m_quiet;
  bool m_oneTerminal;
  LineSplitter m_lines;
  std::vector<std::string> m_logLines;  // shown so far, where oneTerminal
  ProgressFigure m_figure{-1, {}};      // the figure last drawn or printed; -1: none yet
  bool m_barShown = false;
  std::size_t m_barLength = 0;
  Clock::time_point m_lastPlainLine;
  std::optional<Clock::time_point> m_progressSince;  // the first figure's time
};

// Whether this descriptor is a terminal that takes a bar: TERM=dumb asks
// for plain lines.
bool TakesBar(int fd);

// Whether both descriptors are the same terminal.
bool OneTerminal(int first, int second);

// The line kelvox-flash prints for a message box: its kind, then its text.
std::string MessageBoxLine(unsigned type, std::string_view text);

// Whether a box of this type is an error, which goes to standard error.
bool IsErrorBox(unsigned type);

// The bar's mode, width and room for its text on a terminal of this many
// columns (0: unknown): a line that wrapped could not be redrawn in place.
ConsoleView::Options TerminalBar(int columns);

/*
 * Puts log lines, boxes and progress on two streams without letting them run into the progress
 * bar. Whole lines go through PrintLine, which takes the bar off, writes, and draws it again from
 * m_figure. Progress either redraws that bar or prints a throttled plain line, and Finish comes
 * last, since it empties the line splitter and removes the bar for good.
 */
#include "tools/flash/run/console_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "ui/dialog_constants.h"

void ConsoleView::LogText(std::string_view appended) {
  m_lines.Feed(appended, [this](std::string_view line) {
    if (m_quiet) return;
    PrintLine(m_out, line);
    // Box looks detail lines up here; the copy is needed because line is only a view.
    if (m_oneTerminal) m_logLines.emplace_back(line);
  });
}

void ConsoleView::Line(std::string_view text) {
  if (!m_quiet) PrintLine(m_out, text);
}

void ConsoleView::VerdictLine(std::string_view text) {
  PrintLine(m_out, text);
}

void ConsoleView::Box(unsigned type, std::string_view text, std::string_view detail) {
  std::ostream& stream = IsErrorBox(type) ? m_err : m_out;
  PrintLine(stream, MessageBoxLine(type, text));
  while (!detail.empty()) {
    // Without a line feed, find gives npos and the minimum takes the whole rest. For "a\nb", end
    // is 1 and two characters go; then "b" is the rest and the loop ends after it.
    const std::size_t end = std::min(detail.find('\n'), detail.size());
    const std::string_view text = detail.substr(0, end);
    // The cause the log has just shown on the same screen is not said twice.
    if (std::find(m_logLines.begin(), m_logLines.end(), text) == m_logLines.end()) {
      PrintLine(stream, std::string(DETAIL_INDENT).append(text));
    }
    detail.remove_prefix(std::min(end + 1, detail.size()));
  }
}

void ConsoleView::Progress(const ProgressFigure& figure, Clock::time_point now) {
  // A negative percent is no figure yet, and an unchanged one needs no output. Quiet ends here
  // too, as the constructor turns it into LinesOnly.
  if (figure.percent < 0 || figure == m_figure || m_mode == Mode::LinesOnly) return;
  if (m_mode == Mode::Terminal) {
    m_figure = figure;
    DrawBar();
    m_out.flush();
    return;
  }
  if (!m_progressSince) m_progressSince = now;
  const bool end = figure.percent >= 100 || figure.endsPhase;
  // Nothing has been printed yet, so even the end stays silent. With first figures at 0 s and 0.4
  // s nothing appears; one at 1.2 s is printed, and the next waits until 2.2 s unless it is an
  // end.
  if (m_figure.percent < 0) {
    if (end || now - *m_progressSince < PLAIN_INTERVAL) return;
  } else if (!end && now - m_lastPlainLine < PLAIN_INTERVAL) {
    return;
  }
  // Set only for a figure that is printed, so one held back by the interval still counts as new
  // when it comes again.
  m_figure = figure;
  m_lastPlainLine = now;
  PrintLine(m_out, "progress: " + std::to_string(figure.percent) + '%' + (figure.text.empty() ? "" : " ") +
                       figure.text);
}

void ConsoleView::Finish() {
  if (const std::string rest = m_lines.TakeRest(); !rest.empty() && !m_quiet) PrintLine(m_out, rest);
  // This has to follow the rest of the log, because PrintLine draws the bar again after its line.
  EraseBar();
  m_out.flush();
}

void ConsoleView::PrintLine(std::ostream& stream, std::string_view text) {
  const bool redraw = m_barShown;
  EraseBar();
  // The erasing must reach the terminal before the text does, as stream may be m_err, with a
  // buffer of its own.
  m_out.flush();
  stream << text << '\n';
  stream.flush();
  if (redraw) DrawBar();
  m_out.flush();
}

void ConsoleView::DrawBar() {
  // Rounds down: 37 percent of 40 marks is 14, and only 100 percent fills the bar.
  const int filled = std::clamp(m_figure.percent, 0, 100) * m_barWidth / 100;
  std::string bar = "\r[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(m_barWidth - filled), '.');
  const std::string figure = std::to_string(m_figure.percent);
  bar.append("] ");
  bar.append(3 - std::min<std::size_t>(3, figure.size()), ' ');
  bar.append(figure);
  bar.push_back('%');
  if (!m_figure.text.empty() && m_textRoom > 1) {
    bar.push_back(' ');
    bar.append(m_figure.text.substr(0, static_cast<std::size_t>(m_textRoom - 1)));
  }
  // A shorter line than the one shown must cover what that one left.
  const std::size_t length = bar.size() - 1;
  // Going from 60 columns to 52 adds 8 spaces, and m_barLength stays 60 so that EraseBar clears
  // them all.
  const std::size_t covered = m_barShown ? std::max(length, m_barLength) : length;
  bar.append(covered - length, ' ');
  m_out << bar;
  m_barShown = true;
  m_barLength = covered;
}

void ConsoleView::EraseBar() {
  if (!m_barShown) return;
  // Spaces rather than an escape sequence, so that dumb terminals work too.
  m_out << '\r' << std::string(m_barLength, ' ') << '\r';
  m_barShown = false;
  m_barLength = 0;
}

bool OneTerminal(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::isatty(first) == 1 && ::isatty(second) == 1 && ::fstat(first, &a) == 0 &&
         ::fstat(second, &b) == 0 && a.st_rdev == b.st_rdev;
}

bool TakesBar(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && (term == nullptr || std::string_view(term) != "dumb");
}

bool IsErrorBox(unsigned type) {
  return (type & MB_ICONMASK) == MB_ICONERROR;
}

std::string MessageBoxLine(unsigned type, std::string_view text) {
  std::string line(IsErrorBox(type) ? "error: " : "info: ");
  line.append(text);
  return line;
}

ConsoleView::Options TerminalBar(int columns) {
  // "[", "] ", "100%" and the column a terminal keeps free.
  constexpr int FRAME = 8;
  constexpr int NARROWEST = 10;
  ConsoleView::Options options;
  options.mode = ConsoleView::Mode::Terminal;
  if (columns <= 0) return options;
  // The text keeps its room first and the marks give way: 80 columns leave 31 marks and 41 for
  // text, 50 leave 10 and 32, and 120 leave 40 and 72.
  options.barWidth = std::clamp(columns - FRAME - ConsoleView::TEXT_ROOM, NARROWEST, ConsoleView::BAR_WIDTH);
  options.textRoom = std::max(0, columns - FRAME - options.barWidth);
  return options;
}

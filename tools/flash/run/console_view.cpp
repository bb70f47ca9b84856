#include "tools/flash/run/console_view.h"

#include <algorithm>

#include "ui/dialog_constants.h"

void ConsoleView::LogText(std::string_view appended) {
  m_lines.Feed(appended, [this](std::string_view line) { PrintLine(line); });
}

void ConsoleView::Line(std::string_view text) {
  PrintLine(text);
}

void ConsoleView::Detail(std::string_view detail) {
  while (!detail.empty()) {
    const std::size_t end = std::min(detail.find('\n'), detail.size());
    std::string line = DETAIL_INDENT;
    line.append(detail.substr(0, end));
    PrintLine(line);
    detail.remove_prefix(std::min(end + 1, detail.size()));
  }
}

void ConsoleView::Progress(int percent, Clock::time_point now) {
  if (percent == m_percent || m_mode == Mode::LinesOnly) return;
  if (m_mode == Mode::Terminal) {
    m_percent = percent;
    DrawBar();
    m_out.flush();
    return;
  }
  if (m_percent >= 0 && now - m_lastPlainLine < PLAIN_INTERVAL) return;
  m_percent = percent;
  m_lastPlainLine = now;
  m_out << "progress: " << percent << "%\n";
  m_out.flush();
}

void ConsoleView::Finish() {
  if (const std::string rest = m_lines.TakeRest(); !rest.empty()) PrintLine(rest);
  EraseBar();
  m_out.flush();
}

void ConsoleView::PrintLine(std::string_view text) {
  const bool redraw = m_barShown;
  EraseBar();
  m_out << text << '\n';
  if (redraw) DrawBar();
  m_out.flush();
}

void ConsoleView::DrawBar() {
  const int filled = std::clamp(m_percent, 0, 100) * m_barWidth / 100;
  std::string bar = "\r[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(m_barWidth - filled), '.');
  const std::string figure = std::to_string(m_percent);
  bar.append("] ");
  bar.append(3 - std::min<std::size_t>(3, figure.size()), ' ');
  bar.append(figure);
  bar.push_back('%');
  m_out << bar;
  m_barShown = true;
  m_barLength = bar.size() - 1;
}

void ConsoleView::EraseBar() {
  if (!m_barShown) return;
  // Spaces rather than an escape sequence, so that dumb terminals work too.
  m_out << '\r' << std::string(m_barLength, ' ') << '\r';
  m_barShown = false;
}

std::string MessageBoxLine(unsigned type, std::string_view text) {
  const std::string_view kind = (type & MB_ICONMASK) == MB_ICONERROR ? "error: " : "info: ";
  std::string line(kind);
  line.append(text);
  return line;
}

int BarWidthFor(int columns) {
  constexpr int FRAME = 8;  // "[", "] ", "100%" and the column a terminal keeps free
  constexpr int NARROWEST = 10;
  if (columns <= 0) return ConsoleView::BAR_WIDTH;
  return std::clamp(columns - FRAME, NARROWEST, ConsoleView::BAR_WIDTH);
}

int ProgressPercent(int lower, int upper, int position) {
  if (upper <= lower) return 0;
  const long long clamped = std::clamp(position, lower, upper);
  return static_cast<int>((clamped - lower) * 100 / (static_cast<long long>(upper) - lower));
}

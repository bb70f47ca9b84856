/*
 * Shares one output between the lines of several units and, in Terminal mode, a block of progress
 * bars kept below them. Whatever is printed first erases the block, then writes, then draws it
 * again. This relies on m_barsShown matching the bar rows on screen and on the cursor standing
 * just below them, so other output must not come between while bars are shown.
 */
#include "tools/flash/lines/unit_board.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "line/children/flash_program.h"
#include "tools/flash/run/console_view.h"

namespace {

constexpr int WIDEST_BAR = 40;
constexpr int NARROWEST_BAR = 10;

}  // namespace

// The index returned is the unit's handle in the other calls.
std::size_t UnitBoard::Add(std::string name) {
  m_units.push_back({std::move(name)});
  return m_units.size() - 1;
}

void UnitBoard::UnitLine(std::size_t unit, std::string_view text, bool error) {
  std::string line = "[" + m_units.at(unit).name + "] ";
  line.append(text);
  Print(error ? m_err : m_out, line);
}

void UnitBoard::Progress(std::size_t unit, int percent) {
  Unit& shown = m_units.at(unit);
  // A negative percent stands for no figure yet.
  if (percent == shown.percent || shown.done || m_mode == Mode::LinesOnly) return;
  const int before = shown.percent;
  shown.percent = percent;
  if (m_mode == Mode::Terminal) {
    EraseBars();
    DrawBars();
    m_out.flush();
    return;
  }
  // A line at each tenth crossed, the first figure included.
  if (before < 0 || percent / 10 != before / 10) {
    Print(m_out, "[" + shown.name + "] progress: " + std::to_string(percent) + "%");
  } else {
    // Puts back the last printed figure: after "12%", a 17 is dropped, and 20 prints because its
    // tenth is 2, not 1.
    shown.percent = before;
  }
}

void UnitBoard::Changed(std::size_t unit, const BatchUnit& now) {
  if (now.percent >= 0) Progress(unit, now.percent);
}

void UnitBoard::Done(std::size_t unit) {
  if (m_units.at(unit).done) return;
  // The old block goes first, while m_barsShown still counts this unit's bar.
  EraseBars();
  m_units[unit].done = true;
  DrawBars();
  m_out.flush();
}

void UnitBoard::Line(std::string_view text) {
  Print(m_out, text);
}

void UnitBoard::Problem(std::string_view text) {
  Print(m_err, std::string(PROGRAM) + ": " + std::string(text));
}

void UnitBoard::Finish() {
  EraseBars();
  m_out.flush();
}

void UnitBoard::Print(std::ostream& stream, std::string_view text) {
  EraseBars();
  // stream may be m_err, so the erasure is flushed out before the text, and the text before the
  // new bars; otherwise they could reach the terminal out of order.
  m_out.flush();
  stream << text << '\n';
  stream.flush();
  DrawBars();
  m_out.flush();
}

void UnitBoard::DrawBars() {
  if (m_mode != Mode::Terminal) return;
  std::size_t nameWidth = 0;
  for (const Unit& unit : m_units) {
    if (!unit.done && unit.percent >= 0) nameWidth = std::max(nameWidth, unit.name.size());
  }
  // "[name] [", "] 100%" and the column a terminal keeps free.
  const int frame = static_cast<int>(nameWidth) + 11;
  // An unknown width gets the widest bar. With an 8-character name the frame is 19: 80 columns
  // leave 61, cut to 40, and 45 columns leave 26.
  const int width = m_columns <= 0 ? WIDEST_BAR : std::clamp(m_columns - frame, NARROWEST_BAR, WIDEST_BAR);
  for (const Unit& unit : m_units) {
    if (unit.done || unit.percent < 0) continue;
    // Rounds down, so 99 % of 40 fills 39 and only 100 % fills the bar.
    const int filled = std::clamp(unit.percent, 0, 100) * width / 100;
    std::string bar = "[" + unit.name + "] " + std::string(nameWidth - unit.name.size(), ' ') + "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    const std::string figure = std::to_string(unit.percent);
    bar.append("] ");
    // Pads the figure to three places; the min keeps the unsigned subtraction from wrapping.
    bar.append(3 - std::min<std::size_t>(3, figure.size()), ' ');
    bar.append(figure + "%\n");
    m_out << bar;
    ++m_barsShown;
  }
}

void UnitBoard::EraseBars() {
  // Besides saving work, this keeps escape sequences out of the other modes, where no bar is ever
  // counted.
  if (m_barsShown == 0) return;
  // Up to the block's first line, then clear to the end of the screen.
  m_out << "\x1b[" << m_barsShown << "A\r\x1b[J";
  m_barsShown = 0;
}

UnitBoard StandardOutputBoard(ProgressStyle style) {
  if (style == ProgressStyle::None) return UnitBoard(std::cout, std::cerr, UnitBoard::Mode::LinesOnly);
  const bool bars = style == ProgressStyle::Bar || (style == ProgressStyle::Auto && TakesBar(STDOUT_FILENO));
  if (!bars) return UnitBoard(std::cout, std::cerr, UnitBoard::Mode::Plain);
  // The width is read once, here; if that fails, 0 stands for unknown.
  winsize size{};
  const int columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  return UnitBoard(std::cout, std::cerr, UnitBoard::Mode::Terminal, columns);
}

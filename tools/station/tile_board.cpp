#include "tools/station/tile_board.h"

#include <QCollator>
#include <QGridLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "line/verdict/exit_status.h"

#include "tools/station/unit_known.h"

namespace {

constexpr int KEPT_FAILURES = 5;

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// What the last failures say of a unit: where, which, its verdict and why.
QString FailureLine(const QString& socket, const BatchUnit& unit) {
  QString cause;
  if (unit.box) cause = Text(unit.box->boxDetail).section(QLatin1Char('\n'), 0, 0);
  if (cause.isEmpty()) {
    const std::string_view meaning = ExitMeaning(UnitStatus(unit));
    cause = QString::fromUtf8(meaning.data(), static_cast<int>(meaning.size()));
  }
  return socket + QStringLiteral(" · ") + (unit.serial.empty() ? QStringLiteral("-") : Text(unit.serial)) +
         QStringLiteral(" · ") + Text(UnitVerdict(unit, false)) + QStringLiteral(": ") + cause;
}

}  // namespace

bool SocketBefore(const QString& a, const QString& b) {
  static const QCollator collator = [] {
    QCollator numeric;
    numeric.setNumericMode(true);
    return numeric;
  }();
  return collator.compare(a, b) < 0;
}

TileBoard::TileBoard(QGridLayout& grid, QWidget& owner, IClock& clock,
                     std::function<void(const QString&)> problem)
    : m_grid(grid), m_owner(owner), m_clock(clock), m_problem(std::move(problem)), m_tiles(&SocketBefore) {}

std::size_t TileBoard::Add(const BatchUnit& unit) {
  const QString socket = QString::fromStdString(unit.name);
  auto [place, added] = m_tiles.emplace(socket, nullptr);
  if (added) {
    place->second = new UnitTile(m_clock, &m_owner);
    place->second->SetCompact(m_compact);
    place->second->ShowKnown(m_knownShown);
    place->second->OnClear([this, socket] {
      if (m_clear) m_clear(socket.toStdString());
    });
  }
  place->second->Begin(unit);
  if (!m_history.empty()) place->second->Known(KnownOfUnit(m_history, unit.serial));
  if (added) Fit(m_area);
  m_socketOf.push_back(socket);
  m_current[socket] = m_socketOf.size() - 1;
  return m_socketOf.size() - 1;
}

int TileBoard::Tallest(int width) const {
  int tallest = 0;
  for (const auto& [socket, tile] : m_tiles) {
    const int needed = tile->hasHeightForWidth() ? tile->heightForWidth(width) : tile->sizeHint().height();
    tallest = std::max({tallest, needed, tile->minimumSizeHint().height()});
  }
  return tallest;
}

int TileBoard::NarrowestTile() const {
  int narrowest = 0;
  for (const auto& [socket, tile] : m_tiles)
    narrowest = std::max({narrowest, tile->minimumWidth(), tile->minimumSizeHint().width()});
  return narrowest;
}

void TileBoard::SetCompact(bool compact, bool knownShown) {
  m_compact = compact;
  m_knownShown = knownShown;
  for (const auto& [socket, tile] : m_tiles) {
    tile->SetCompact(compact);
    tile->ShowKnown(knownShown);
  }
}

void TileBoard::Fit(QSize area) {
  m_area = area;
  const int count = static_cast<int>(m_tiles.size());
  if (count == 0 || area.isEmpty()) return;
  const int spacing = std::max(0, m_grid.spacing());
  // The most columns the width holds, up to a square's (four at least), so
  // that a bench's sockets keep a shape; fewer, wider ones where their
  // causes wrap less.
  const int square = static_cast<int>(std::ceil(std::sqrt(count)));
  const std::pair<bool, bool> looks[] = {{false, true}, {false, false}, {true, false}};
  for (const auto& [compact, knownShown] : looks) {
    SetCompact(compact, knownShown);
    const int narrowest = NarrowestTile();
    const int widest = std::clamp((area.width() + spacing) / (narrowest + spacing), 1, std::max(4, square));
    for (int columns = std::min(widest, count); columns >= 1; --columns) {
      const int rows = (count + columns - 1) / columns;
      const int width = (area.width() - (columns - 1) * spacing) / columns;
      if (Tallest(width) * rows + (rows - 1) * spacing <= area.height()) {
        m_columns = columns;
        Place();
        return;
      }
    }
  }
  // None fits: as many compact columns as the width holds, and the rows
  // scroll.
  m_columns = std::clamp((area.width() + spacing) / (NarrowestTile() + spacing), 1, count);
  Place();
}

void TileBoard::ShowSockets(const std::map<std::string, SocketCounts>& sockets) {
  for (const auto& [name, counts] : sockets) {
    const auto tile = m_tiles.find(QString::fromStdString(name));
    if (tile != m_tiles.end()) tile->second->ShowSocket(counts);
  }
}

void TileBoard::Place() {
  int index = 0;
  // The columns share the width alike.
  for (int column = 0; column < static_cast<int>(m_tiles.size()); ++column)
    m_grid.setColumnStretch(column, column < m_columns ? 1 : 0);
  for (const auto& [socket, tile] : m_tiles) {
    m_grid.addWidget(tile, index / m_columns, index % m_columns);
    tile->show();
    ++index;
  }
}

void TileBoard::UnitLine(std::size_t unit, std::string_view text, bool /*error*/) {
  if (m_current.at(m_socketOf.at(unit)) == unit)
    TileOf(unit)->LastLine(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void TileBoard::Changed(std::size_t unit, const BatchUnit& now) {
  if (m_current.at(m_socketOf.at(unit)) == unit) TileOf(unit)->Show(now);
}

void TileBoard::Done(std::size_t unit, const BatchUnit& ended) {
  if (m_current.at(m_socketOf.at(unit)) == unit) {
    TileOf(unit)->End(ended);
    // A cause beneath the verdict may need a taller row.
    Fit(m_area);
  }
  if (UnitStatus(ended) == 0) return;
  m_failures.prepend(FailureLine(m_socketOf.at(unit), ended));
  while (m_failures.size() > KEPT_FAILURES) m_failures.removeLast();
}

void TileBoard::Pulled(std::size_t unit) {
  if (m_current.at(m_socketOf.at(unit)) == unit) TileOf(unit)->Clear();
}

void TileBoard::Line(std::string_view /*text*/) {
  // The window says the tally from the line's counts, with its rate.
}

void TileBoard::Problem(std::string_view text) {
  m_problem(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

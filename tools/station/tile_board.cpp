#include "tools/station/tile_board.h"

#include <QCollator>
#include <QGridLayout>

#include "tools/station/unit_known.h"

namespace {

constexpr int KEPT_FAILURES = 5;

}  // namespace

bool SocketBefore(const QString& a, const QString& b) {
  static const QCollator collator = [] {
    QCollator numeric;
    numeric.setNumericMode(true);
    return numeric;
  }();
  return collator.compare(a, b) < 0;
}

TileBoard::TileBoard(QGridLayout& grid, QWidget& owner, int columns, std::function<void(const QString&)> line)
    : m_grid(grid), m_owner(owner), m_columns(columns), m_line(std::move(line)), m_tiles(&SocketBefore) {}

std::size_t TileBoard::Add(const BatchUnit& unit) {
  const QString socket = QString::fromStdString(unit.name);
  auto [place, added] = m_tiles.emplace(socket, nullptr);
  if (added) {
    place->second = new UnitTile(&m_owner);
    Place();
  }
  place->second->Begin(unit);
  if (!m_history.empty()) place->second->Known(KnownOfUnit(m_history, unit.serial));
  m_socketOf.push_back(socket);
  m_current[socket] = m_socketOf.size() - 1;
  return m_socketOf.size() - 1;
}

void TileBoard::Place() {
  int index = 0;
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
  if (m_current.at(m_socketOf.at(unit)) == unit) TileOf(unit)->End(ended);
  if (UnitStatus(ended) == 0) return;
  m_failures.prepend(m_socketOf.at(unit) + ": " + QString::fromStdString(UnitVerdict(ended, false)));
  while (m_failures.size() > KEPT_FAILURES) m_failures.removeLast();
}

void TileBoard::Pulled(std::size_t unit) {
  if (m_current.at(m_socketOf.at(unit)) == unit) TileOf(unit)->Clear();
}

void TileBoard::Line(std::string_view text) {
  m_line(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void TileBoard::Problem(std::string_view text) {
  Line(text);
}

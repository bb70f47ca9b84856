#pragma once
// The station window's view of a line: a tile per socket, in a stable order
// by USB port (by node for units with none), so that a socket keeps its
// place; a new unit in a socket starts a fresh tile there.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

#include "line/batch/unit_view.h"
#include "tools/station/unit_tile.h"

class QGridLayout;
class QWidget;

class TileBoard : public UnitView {
 public:
  // grid: where the tiles go, columns across. line: the line's own lines.
  TileBoard(QGridLayout& grid, QWidget& owner, int columns, std::function<void(const QString&)> line);

  std::size_t Add(const BatchUnit& unit) override;
  void UnitLine(std::size_t unit, std::string_view text, bool error) override;
  void Changed(std::size_t unit, const BatchUnit& now) override;
  void Done(std::size_t unit, const BatchUnit& ended) override;
  void Pulled(std::size_t unit) override;
  void Line(std::string_view text) override;
  // In the status line, where the operator looks.
  void Problem(std::string_view text) override;

  // The last failures, newest first: "PORT: verdict".
  const QStringList& LastFailures() const { return m_failures; }

 private:
  // The tile of the socket the unit sits in.
  UnitTile* TileOf(std::size_t unit) const { return m_tiles.at(m_socketOf.at(unit)); }
  void Place();

  QGridLayout& m_grid;
  QWidget& m_owner;
  int m_columns;
  std::function<void(const QString&)> m_line;
  // The sockets in their order (see SocketBefore) and each unit's socket.
  std::map<QString, UnitTile*, bool (*)(const QString&, const QString&)> m_tiles;
  std::vector<QString> m_socketOf;
  // The unit each socket shows now.
  std::map<QString, std::size_t> m_current;
  QStringList m_failures;
};

// Ports in their natural order: "1-2.10" after "1-2.9".
bool SocketBefore(const QString& a, const QString& b);

#pragma once
// The station window's view of a line: a tile per socket, in a stable order
// by USB port (by node for units with none), so that a socket keeps its
// place; a new unit in a socket starts a fresh tile there. The tiles take as
// many columns, full or compact, as let them all fit the area they are given.
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "line/batch/unit_view.h"
#include "tools/station/unit_tile.h"

class QGridLayout;
class QWidget;

class TileBoard : public UnitView {
 public:
  // grid: where the tiles go. clock: the tiles' time. problem: where the
  // line's own faults are said.
  TileBoard(QGridLayout& grid, QWidget& owner, IClock& clock, std::function<void(const QString&)> problem);

  std::size_t Add(const BatchUnit& unit) override;
  void UnitLine(std::size_t unit, std::string_view text, bool error) override;
  void Changed(std::size_t unit, const BatchUnit& now) override;
  void Done(std::size_t unit, const BatchUnit& ended) override;
  void Pulled(std::size_t unit) override;
  void Line(std::string_view text) override;
  // In the status line, where the operator looks.
  void Problem(std::string_view text) override;

  // Each tile shows what this history knows of its unit; none when empty.
  void KnowHistory(std::string path) { m_history = std::move(path); }

  // The last failures, newest first: "PORT · SERIAL · verdict: cause".
  const QStringList& LastFailures() const { return m_failures; }
  // Each socket's record on its tile; clear: what a held tile's Clear does.
  void ShowSockets(const std::map<std::string, SocketCounts>& sockets);
  void OnClear(std::function<void(const std::string& socket)> clear) { m_clear = std::move(clear); }
  // Lays the tiles out to fit area (the visible part of where they go):
  // full tiles where they fit, compact ones where only those do, else as
  // many compact columns as the width holds.
  void Fit(QSize area);

 private:
  // The tile of the socket the unit sits in.
  UnitTile* TileOf(std::size_t unit) const { return m_tiles.at(m_socketOf.at(unit)); }
  void Place();
  // The height the tallest tile needs at width.
  int Tallest(int width) const;
  // Full tiles, with or without the history's line, or compact ones.
  void SetCompact(bool compact, bool knownShown);
  // The width below which a tile, as it is now, cannot go.
  int NarrowestTile() const;

  QGridLayout& m_grid;
  QWidget& m_owner;
  IClock& m_clock;
  QSize m_area;
  int m_columns = 1;
  bool m_compact = false;
  bool m_knownShown = true;
  std::function<void(const QString&)> m_problem;
  std::function<void(const std::string&)> m_clear;
  // The sockets in their order (see SocketBefore) and each unit's socket.
  std::map<QString, UnitTile*, bool (*)(const QString&, const QString&)> m_tiles;
  std::vector<QString> m_socketOf;
  // The unit each socket shows now.
  std::map<QString, std::size_t> m_current;
  QStringList m_failures;
  std::string m_history;
};

// Ports in their natural order: "1-2.10" after "1-2.9".
bool SocketBefore(const QString& a, const QString& b);

#pragma once
// One unit's tile: its port and serial, its phase, its bar with the time
// left, and its verdict in large text, with colour, an icon and the cause
// beneath, so that colour is never the only sign.
#include <QFrame>
#include <chrono>
#include <optional>

#include "line/batch/batch_summary.h"

class QLabel;
class QProgressBar;

class UnitTile : public QFrame {
 public:
  // How a tile's verdict reads, for its colour and icon.
  enum class Look { Running, Passed, Failed, Stopped };

  explicit UnitTile(QWidget* parent = nullptr);

  // A fresh unit in this socket: everything of the one before goes.
  void Begin(const BatchUnit& unit);
  void Show(const BatchUnit& unit);
  void LastLine(const QString& line);
  void End(const BatchUnit& unit);
  // The unit was taken out after its verdict: the socket is empty.
  void Clear();

  Look Shown() const { return m_look; }

 private:
  void SetLook(Look look);
  void UpdateTimeLeft(int percent);

  QLabel* m_port;
  QLabel* m_serial;
  QLabel* m_phase;
  QProgressBar* m_bar;
  QLabel* m_timeLeft;
  QLabel* m_icon;
  QLabel* m_verdict;
  QLabel* m_cause;
  Look m_look = Look::Running;
  // When the bar first moved, and from which figure: the time left follows.
  std::optional<std::chrono::steady_clock::time_point> m_barStart;
  int m_barStartPercent = 0;
};

// The words for a phase on a tile ("Writing").
QString PhaseWords(UnitPhase phase);

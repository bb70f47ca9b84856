#pragma once
// One unit's tile: its port and serial, its phase, its bar with the time
// left, and its verdict in large text, with colour, an icon and the cause
// beneath, so that colour is never the only sign.
#include <QFrame>
#include <chrono>
#include <functional>
#include <optional>

#include "clock/clock.h"
#include "line/batch/batch_summary.h"
#include "line/plugs/production_line.h"

class QLabel;
class QProgressBar;
class QPushButton;

class UnitTile : public QFrame {
 public:
  // How a tile's verdict reads, for its colour and icon.
  enum class Look { Running, Passed, Failed, Stopped };

  // clock: the time the time left is measured in.
  explicit UnitTile(IClock& clock, QWidget* parent = nullptr);

  // A fresh unit in this socket: everything of the one before goes.
  void Begin(const BatchUnit& unit);
  void Show(const BatchUnit& unit);
  void LastLine(const QString& line);
  // What the history knew of the unit when it was plugged in.
  void Known(const QString& text);
  void End(const BatchUnit& unit);
  // The unit was taken out after its verdict: the socket is empty.
  void Clear();
  // The socket's own record, and whether it is held; clear: what its Clear
  // button does.
  void ShowSocket(const SocketCounts& counts);
  void OnClear(std::function<void()> clear) { m_onClear = std::move(clear); }

  Look Shown() const { return m_look; }
  // Compact, where a board of many tiles must fit a small screen: the port,
  // the bar and one line, the phase while it runs and the verdict after;
  // the serial and the cause are left to its description and the last
  // failures.
  void SetCompact(bool compact);
  // Whether a full tile shows what the history knows of its unit; a board
  // short of room leaves that out before it makes its tiles compact.
  void ShowKnown(bool shown);

 private:
  void SetLook(Look look);
  void ShowRows();
  void UpdateTimeLeft(UnitPhase phase, int percent);

  QLabel* m_port;
  QLabel* m_serial;
  QLabel* m_known;
  QLabel* m_phase;
  QProgressBar* m_bar;
  QLabel* m_timeLeft;
  QLabel* m_icon;
  QLabel* m_verdict;
  QLabel* m_cause;
  QLabel* m_socket;
  QPushButton* m_clear;
  std::function<void()> m_onClear;
  IClock& m_clock;
  Look m_look = Look::Running;
  bool m_compact = false;
  bool m_knownShown = true;
  // When the bar's phase began, and at which figure: the time left follows
  // this unit's own rate in it.
  std::optional<IClock::TimePoint> m_barStart;
  int m_barStartPercent = 0;
  UnitPhase m_barPhase = UnitPhase::Loading;
};

// The words for a phase on a tile ("Writing").
QString PhaseWords(UnitPhase phase);

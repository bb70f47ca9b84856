#pragma once
// kelvox-station's window: the firmware file and its facts, Start and Stop,
// the choice of units, a tile per unit, the shift's tally and the last
// failures.
#include <QWidget>
#include <memory>

#include "clock/clock.h"
#include "tools/station/station_options.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimer;
class StationLine;
struct LineRelease;
class TileBoard;

class StationWindow : public QWidget {
 public:
  // flash: the kelvox-flash each unit is run by. clock: the time the tally's
  // rate and the tiles' time left are measured in.
  StationWindow(const StationOptions& options, std::string flash, IClock& clock = RealClock());
  ~StationWindow() override;

  void StartLine();
  // Stops at once, asking nothing.
  void StopLine();
  bool Running() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ChooseFile();
  void SetFirmware(const QString& path);
  // The facts of a load of the file, and whether the line may start with it.
  void ShowFirmware(const LineRelease& release);
  // The firmware and report choices are locked while a line runs.
  void LockChoices(bool locked);
  void ChooseReport();
  void ShowReport();
  // Stop and its key: a line with units being updated is stopped only once
  // the operator says so; an idle one at once.
  void AskToStop();
  void Step();
  void ShowTally();
  void ShowState();
  void Ended(const QString& state);
  // A held socket the operator has seen to; or every one (CLEAR_KEY).
  void ClearSocket(const std::string& socket);
  void ClearHeldSockets();
  // The window's size: what it would like, never more than its screen holds.
  void FitScreen();

  StationOptions m_options;
  std::string m_flash;
  IClock& m_clock;
  QString m_firmware;
  bool m_firmwareGood = false;
  // Where the records go: --report, else, for real units, the remembered one.
  QString m_reportPath;
  QPushButton* m_chooseFile;
  QPushButton* m_chooseReport;
  QLabel* m_file;
  QLabel* m_facts;
  QLabel* m_report;
  QComboBox* m_units;
  QPushButton* m_start;
  QPushButton* m_stop;
  QLabel* m_state;
  QScrollArea* m_scroll;
  QWidget* m_tilesArea;
  QGridLayout* m_tiles;
  QLabel* m_tally;
  QListWidget* m_failures;
  QTimer* m_pump;
  std::unique_ptr<TileBoard> m_board;
  std::unique_ptr<StationLine> m_line;
  IClock::TimePoint m_started;
  QString m_problem;  // the line's last fault of its own
};

// The caption of the station window.
inline constexpr const char* STATION_CAPTION = "Kelvox Station";
// The keys of Start and Stop, beside their mnemonics.
inline constexpr Qt::Key START_KEY = Qt::Key_F5;
inline constexpr Qt::Key STOP_KEY = Qt::Key_Escape;
// Clears every held socket, as each held tile's Clear does.
inline constexpr Qt::Key CLEAR_KEY = Qt::Key_F9;

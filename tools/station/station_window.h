#pragma once
// kelvox-station's window: the firmware file and its facts, Start and Stop,
// the choice of units, a tile per unit, the shift's tally and the last
// failures.
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "tools/station/station_options.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class StationLine;
struct LineRelease;
class TileBoard;

class StationWindow : public QWidget {
 public:
  // flash: the kelvox-flash each unit is run by.
  StationWindow(const StationOptions& options, std::string flash);
  ~StationWindow() override;

  void StartLine();
  void StopLine();
  bool Running() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ChooseFile();
  void SetFirmware(const QString& path);
  // The facts of a load of the file, and whether the line may start with it.
  void ShowFirmware(const LineRelease& release);
  // The firmware and report choices are locked while a line runs.
  void LockChoices(bool locked);
  void ChooseReport();
  void Step();
  void ShowTally();
  void Ended();

  StationOptions m_options;
  std::string m_flash;
  QString m_firmware;
  bool m_firmwareGood = false;
  QPushButton* m_chooseFile;
  QPushButton* m_chooseReport;
  QLabel* m_file;
  QLabel* m_facts;
  QLabel* m_report;
  QComboBox* m_units;
  QPushButton* m_start;
  QPushButton* m_stop;
  QLabel* m_state;
  QWidget* m_tilesArea;
  QGridLayout* m_tiles;
  QLabel* m_tally;
  QListWidget* m_failures;
  QTimer* m_pump;
  std::unique_ptr<TileBoard> m_board;
  std::unique_ptr<StationLine> m_line;
  std::chrono::steady_clock::time_point m_started;
  QString m_tallyLine;
};

// The caption of the station window.
inline constexpr const char* STATION_CAPTION = "Kelvox Station";

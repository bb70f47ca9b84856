#include "tools/station/station_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <iterator>

#include "app/file_chooser_filter.h"
#include "app/file_line.h"
#include "line/units/unit_choice.h"
#include "tools/station/firmware_facts.h"
#include "tools/station/station_line.h"
#include "tools/station/tile_board.h"

namespace {

using namespace std::chrono_literals;

// How often the line is looked at: the children's output, their ends and
// the hotplug events, each without waiting.
constexpr int PUMP_MS = 50;
constexpr int TILE_COLUMNS = 4;
constexpr const char* REPORT_KEY = "report";
// The maker's name, under which the window's settings are kept.
constexpr const char* MAKER = "Kelvox";
constexpr const char* SETTINGS_NAME = "Station";

QString Hex16(std::uint16_t value) {
  return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

}  // namespace

StationWindow::StationWindow(const StationOptions& options, std::string flash)
    : m_options(options),
      m_flash(std::move(flash)),
      m_chooseFile(new QPushButton(QStringLiteral("&Firmware file..."), this)),
      m_chooseReport(new QPushButton(QStringLiteral("&Report file..."), this)),
      m_file(new QLabel(this)),
      m_facts(new QLabel(this)),
      m_report(new QLabel(this)),
      m_units(new QComboBox(this)),
      m_start(new QPushButton(QStringLiteral("&Start"), this)),
      m_stop(new QPushButton(QStringLiteral("S&top"), this)),
      m_state(new QLabel(this)),
      m_tilesArea(new QWidget),
      m_tiles(new QGridLayout(m_tilesArea)),
      m_tally(new QLabel(this)),
      m_failures(new QListWidget(this)),
      m_pump(new QTimer(this)) {
  setWindowTitle(QString::fromLatin1(STATION_CAPTION));
  m_start->setObjectName(QStringLiteral("start"));
  m_stop->setObjectName(QStringLiteral("stop"));
  m_units->setObjectName(QStringLiteral("units"));
  m_state->setObjectName(QStringLiteral("state"));
  m_tally->setObjectName(QStringLiteral("tally"));
  m_failures->setObjectName(QStringLiteral("failures"));
  m_facts->setObjectName(QStringLiteral("facts"));
  m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_facts->setWordWrap(true);
  QFont tallyFont = m_tally->font();
  tallyFont.setPointSizeF(tallyFont.pointSizeF() * 1.4);
  tallyFont.setBold(true);
  m_tally->setFont(tallyFont);

  m_chooseFile->setObjectName(QStringLiteral("chooseFile"));
  m_chooseReport->setObjectName(QStringLiteral("chooseReport"));
  auto* unitsLabel = new QLabel(QStringLiteral("&Units:"), this);
  unitsLabel->setBuddy(m_units);
  m_units->addItem(QStringLiteral("All units"), QString());
  AttachedUnits listed;
  FlashExit failure = FlashExit::NoVerdict;
  // A unit set that cannot be made is said when the line starts.
  if (std::string why; listed.Make(m_options.line, m_options.line.firmwarePath, failure, why)) {
    for (const HidInterfaceInfo& unit : KelvoxUnits(listed.Platform())) {
      if (!unit.usbPort.empty() && m_units->findData(QString::fromStdString(unit.usbPort)) < 0)
        m_units->addItem(QStringLiteral("Port ") + QString::fromStdString(unit.usbPort),
                         QString::fromStdString(unit.usbPort));
    }
  }
  if (!m_options.port.empty()) {
    const QString port = QString::fromStdString(m_options.port);
    if (m_units->findData(port) < 0) m_units->addItem(QStringLiteral("Port ") + port, port);
    m_units->setCurrentIndex(m_units->findData(port));
  }

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_chooseFile);
  fileRow->addWidget(m_file, 1);
  auto* reportRow = new QHBoxLayout;
  reportRow->addWidget(m_chooseReport);
  reportRow->addWidget(m_report, 1);
  auto* controlRow = new QHBoxLayout;
  controlRow->addWidget(unitsLabel);
  controlRow->addWidget(m_units);
  controlRow->addStretch(1);
  controlRow->addWidget(m_state);
  controlRow->addWidget(m_start);
  controlRow->addWidget(m_stop);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setWidget(m_tilesArea);
  m_tiles->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  auto* failuresLabel = new QLabel(QStringLiteral("Last &failures:"), this);
  failuresLabel->setBuddy(m_failures);
  m_failures->setMaximumHeight(m_failures->fontMetrics().height() * 4);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fileRow);
  layout->addWidget(m_facts);
  layout->addLayout(reportRow);
  layout->addLayout(controlRow);
  layout->addWidget(scroll, 1);
  layout->addWidget(m_tally);
  layout->addWidget(failuresLabel);
  layout->addWidget(m_failures);

  connect(m_chooseFile, &QPushButton::clicked, this, [this] { ChooseFile(); });
  connect(m_chooseReport, &QPushButton::clicked, this, [this] { ChooseReport(); });
  connect(m_start, &QPushButton::clicked, this, [this] { StartLine(); });
  connect(m_stop, &QPushButton::clicked, this, [this] { StopLine(); });
  connect(m_pump, &QTimer::timeout, this, [this] { Step(); });

  QSettings settings(QString::fromLatin1(MAKER), QString::fromLatin1(SETTINGS_NAME));
  if (m_options.reportPath) settings.setValue(REPORT_KEY, QString::fromStdString(*m_options.reportPath));
  m_report->setText(settings.value(REPORT_KEY).toString());
  if (m_report->text().isEmpty()) m_report->setText(QStringLiteral("(no report file)"));
  m_start->setDefault(true);
  m_stop->setEnabled(false);
  m_tally->setText(QStringLiteral("Tally: 0 flashed, 0 failed"));
  SetFirmware(QString::fromStdString(m_options.line.firmwarePath));
  resize(fontMetrics().averageCharWidth() * 150, fontMetrics().height() * 50);
}

StationWindow::~StationWindow() = default;

void StationWindow::ChooseFile() {
  // The updater window's own filters.
  const QString path = QFileDialog::getOpenFileName(
      this, QString::fromLatin1(FILE_CHOOSER_CAPTION), m_firmware,
      QString::fromLatin1(FILE_CHOOSER_FILTER) + QStringLiteral(" (") +
          QStringList{std::begin(FILE_CHOOSER_PATTERNS), std::end(FILE_CHOOSER_PATTERNS)}.join(
              QLatin1Char(' ')) +
          QStringLiteral(");;All files (*)"));
  if (!path.isEmpty()) SetFirmware(path);
}

void StationWindow::ChooseReport() {
  QSettings settings(QString::fromLatin1(MAKER), QString::fromLatin1(SETTINGS_NAME));
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Report file"), settings.value(REPORT_KEY).toString(),
      QStringLiteral("JSON lines (*.jsonl);;All files (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return;
  settings.setValue(REPORT_KEY, path);
  m_report->setText(path);
}

void StationWindow::SetFirmware(const QString& path) {
  m_firmware = path;
  m_firmwareGood = false;
  if (!path.isEmpty()) {
    ShowFirmware(LoadLineRelease(path.toStdString(), m_options.line.expectSha256, m_options.signing));
    return;
  }
  m_file->setText(QStringLiteral("No firmware file chosen"));
  m_facts->clear();
  m_start->setEnabled(false);
  m_state->setText(QStringLiteral("Choose a firmware file"));
}

void StationWindow::ShowFirmware(const LineRelease& release) {
  const FirmwareShown facts = ShownFirmware(m_firmware.toStdString(), release);
  m_file->setText(QString::fromStdString(facts.name));
  QString text =
      facts.sha256.empty() ? QString() : QString::fromStdString(FileSizes(facts.size, facts.imageBytes));
  if (facts.crc) text += QStringLiteral("  ·  CRC ") + Hex16(*facts.crc);
  if (!facts.sha256.empty()) text += QStringLiteral("  ·  SHA-256 ") + QString::fromStdString(facts.sha256);
  if (!m_options.line.expectSha256.empty() && facts.problem.empty()) text += QStringLiteral(" (as expected)");
  if (!facts.signature.empty()) text += QStringLiteral("\n") + QString::fromStdString(facts.signature);
  if (!facts.problem.empty()) text += (text.isEmpty() ? "" : "\n") + QString::fromStdString(facts.problem);
  m_facts->setText(text);
  m_firmwareGood = facts.problem.empty();
  m_start->setEnabled(m_firmwareGood && !m_line);
  if (m_start->isEnabled()) m_start->setFocus();
  m_state->setText(m_firmwareGood ? QStringLiteral("Ready") : QStringLiteral("Choose a firmware file"));
}

void StationWindow::StartLine() {
  if (m_line || !m_firmwareGood) return;
  // A new line starts with new tiles.
  while (QLayoutItem* item = m_tiles->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_failures->clear();
  QSettings settings(QString::fromLatin1(MAKER), QString::fromLatin1(SETTINGS_NAME));
  FlashOptions line = m_options.line;
  line.reportPath = settings.value(REPORT_KEY).toString().toStdString();
  m_board = std::make_unique<TileBoard>(*m_tiles, *m_tilesArea, TILE_COLUMNS,
                                        [this](const QString& text) { m_tallyLine = text; });
  m_line = std::make_unique<StationLine>(line, m_options.signing, m_firmware.toStdString(), m_flash,
                                         m_units->currentData().toString().toStdString(), *m_board);
  std::string why;
  const bool started = m_line->Start(why);
  // The line's own load: what it flashes is what the window shows.
  if (!started) {
    const LineRelease release = m_line->Release();
    m_line.reset();
    ShowFirmware(release);
    m_state->setText(QString::fromStdString(why));
    return;
  }
  ShowFirmware(m_line->Release());
  LockChoices(true);
  m_started = std::chrono::steady_clock::now();
  m_tallyLine = QStringLiteral("Tally: 0 flashed, 0 failed");
  m_start->setEnabled(false);
  m_stop->setEnabled(true);
  m_stop->setFocus();
  m_state->setText(m_line->WhyNoHotplug().empty() ? QStringLiteral("Running: plug units in")
                                                  : QString::fromStdString(m_line->WhyNoHotplug()));
  ShowTally();
  m_pump->start(PUMP_MS);
}

void StationWindow::StopLine() {
  if (!m_line || m_line->Stopping()) return;
  m_line->Stop();
  m_stop->setEnabled(false);
  m_state->setText(QStringLiteral("Stopping: each unit is told..."));
  Step();
}

bool StationWindow::Running() const {
  return m_line != nullptr;
}

void StationWindow::Step() {
  if (!m_line) return;
  m_line->Step();
  ShowTally();
  if (m_line->Stopping() && m_line->Running() == 0) Ended();
}

void StationWindow::ShowTally() {
  const LineTally& tally = m_line->Counted();
  const double hours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count() / 3600;
  const double perHour = hours > 0 ? static_cast<double>(tally.flashed) / hours : 0;
  m_tally->setText(m_tallyLine + QStringLiteral("  ·  %1 units per hour").arg(std::lround(perHour)));
  const QStringList& failures = m_board->LastFailures();
  if (m_failures->count() != failures.size() ||
      (!failures.isEmpty() && m_failures->item(0)->text() != failures.front())) {
    m_failures->clear();
    m_failures->addItems(failures);
  }
}

void StationWindow::Ended() {
  m_pump->stop();
  ShowTally();
  m_line.reset();
  m_state->setText(QStringLiteral("Stopped"));
  m_start->setEnabled(m_firmwareGood);
  LockChoices(false);
  m_start->setFocus();
}

void StationWindow::LockChoices(bool locked) {
  m_chooseFile->setEnabled(!locked);
  m_chooseReport->setEnabled(!locked);
  m_units->setEnabled(!locked);
}

void StationWindow::closeEvent(QCloseEvent* event) {
  // The units are told, as Stop tells them, and the window goes once every
  // child has ended with its record.
  if (m_line) {
    StopLine();
    while (m_line->Running() > 0) m_line->Step(100ms);
    Ended();
  }
  event->accept();
}

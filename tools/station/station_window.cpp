/*
 * Lets an operator pick a firmware file, a report and a port, then runs one StationLine at a time
 * and shows its progress. A set m_line means that a line runs: StartLine creates it with a fresh
 * TileBoard as its view, a timer calls Step, and Ended destroys it while the board's tiles stay on
 * screen. Step moves the line on, refreshes sockets, tally and state, and finds out when the line
 * is over. The timer runs on the window's event loop, so a call that opens a dialog or steps the
 * line can come back with m_line gone.
 */
#include "tools/station/station_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <iterator>

#include "app/file_chooser_filter.h"
#include "app/file_line.h"
#include "app/resource.h"
#include "app/resources.h"
#include "line/units/unit_choice.h"
#include "line/verdict/verdict_history.h"
#include "tools/station/firmware_facts.h"
#include "tools/station/station_line.h"
#include "tools/station/tally_text.h"
#include "tools/station/tile_board.h"
#include "ui/qt/qt_conversions.h"

namespace {

using namespace std::chrono_literals;

// How often the line is looked at: the children's output, their ends and
// the hotplug events, each without waiting.
constexpr int PUMP_MS = 50;
constexpr int TILE_SPACING = 6;
// The size the window would like, in average characters and lines.
constexpr int WANTED_COLUMNS = 160;
constexpr int WANTED_LINES = 56;
constexpr int FAILURE_LINES = 3;
// The constructor and ChooseReport share this key; under another name a path remembered earlier
// would no longer be found.
constexpr const char* REPORT_KEY = "report";
// The maker's name, under which the window's settings are kept.
constexpr const char* MAKER = "Kelvox";
constexpr const char* SETTINGS_NAME = "Station";

// Four digits with leading zeros: 0x0a3f becomes 0X0A3F in upper case, and the replacement brings
// back the small x.
QString Hex16(std::uint16_t value) {
  return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

// A label for a path or a state that may be longer than the window is wide:
// it is cut, never widening the window, and its tooltip holds it whole.
void MayBeCut(QLabel& label) {
  // Ignored makes the layout disregard the text's width; the minimum keeps room for about eight
  // characters.
  label.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label.setMinimumWidth(label.fontMetrics().averageCharWidth() * 8);
}

bool Virtual(const FlashOptions& line) {
  return line.InProcessUnits();
}

}  // namespace

// Builds the widgets and their layout, connects them, then settles the report path and the
// firmware file. SetFirmware comes late because it writes to labels and buttons and decides
// whether Start is enabled; main may call StartLine as soon as the window is shown, and that needs
// the verdict on the file.
StationWindow::StationWindow(const StationOptions& options, std::string flash, IClock& clock)
    : m_options(options),
      m_flash(std::move(flash)),
      m_clock(clock),
      m_chooseFile(new QPushButton(QStringLiteral("&Firmware file..."), this)),
      m_chooseReport(new QPushButton(QStringLiteral("&Report file..."), this)),
      m_file(new QLabel(this)),
      m_facts(new QLabel(this)),
      m_report(new QLabel(this)),
      m_units(new QComboBox(this)),
      m_start(new QPushButton(QStringLiteral("&Start"), this)),
      m_stop(new QPushButton(QStringLiteral("S&top"), this)),
      m_state(new QLabel(this)),
      m_scroll(new QScrollArea(this)),
      m_tilesArea(new QWidget),
      m_tiles(new QGridLayout),
      m_tally(new QLabel(this)),
      m_failures(new QListWidget(this)),
      m_pump(new QTimer(this)) {
  setWindowTitle(QString::fromLatin1(STATION_CAPTION));
  if (const IconResource* icon = LoadIcon(IDI_MAIN)) setWindowIcon(ToQIcon(*icon));
  m_start->setObjectName(QStringLiteral("start"));
  m_stop->setObjectName(QStringLiteral("stop"));
  m_units->setObjectName(QStringLiteral("units"));
  m_state->setObjectName(QStringLiteral("state"));
  m_tally->setObjectName(QStringLiteral("tally"));
  m_failures->setObjectName(QStringLiteral("failures"));
  m_facts->setObjectName(QStringLiteral("facts"));
  m_report->setObjectName(QStringLiteral("report"));
  m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_facts->setWordWrap(true);
  m_state->setWordWrap(true);
  MayBeCut(*m_file);
  MayBeCut(*m_report);
  m_tally->setWordWrap(true);
  QFont tallyFont = m_tally->font();
  tallyFont.setPointSizeF(tallyFont.pointSizeF() * 1.4);
  tallyFont.setBold(true);
  m_tally->setFont(tallyFont);

  m_chooseFile->setObjectName(QStringLiteral("chooseFile"));
  m_chooseReport->setObjectName(QStringLiteral("chooseReport"));
  auto* unitsLabel = new QLabel(QStringLiteral("&Units:"), this);
  unitsLabel->setBuddy(m_units);
  // The empty data is what StationLine takes as no choice of port; the other entries carry the
  // port path.
  m_units->addItem(QStringLiteral("All units"), QString());
  AttachedUnits listed;
  FlashExit failure = FlashExit::NoVerdict;
  // A unit set that cannot be made is said when the line starts.
  if (std::string why; listed.Make(m_options.line, m_options.line.firmwarePath, failure, why)) {
    for (const HidInterfaceInfo& unit : KelvoxUnits(listed.Platform())) {
      // An interface without a port path cannot be chosen by it, and a port already listed is not
      // added twice.
      if (!unit.usbPort.empty() && m_units->findData(QString::fromStdString(unit.usbPort)) < 0)
        m_units->addItem(QStringLiteral("Port ") + QString::fromStdString(unit.usbPort),
                         QString::fromStdString(unit.usbPort));
    }
  }
  if (!m_options.port.empty()) {
    const QString port = QString::fromStdString(m_options.port);
    // The port asked for by --port may have no unit on it yet, so it is added before it is
    // selected.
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
  controlRow->addWidget(m_state, 1);
  controlRow->addWidget(m_start);
  controlRow->addWidget(m_stop);

  m_scroll->setObjectName(QStringLiteral("tilesScroll"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setWidget(m_tilesArea);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // eventFilter passes the viewport's resizes on to the board, so that the tiles fit the room they
  // have.
  m_scroll->viewport()->installEventFilter(this);
  // The tiles keep their height; the room below them stays empty.
  auto* tilesColumn = new QVBoxLayout(m_tilesArea);
  tilesColumn->setContentsMargins(0, 0, 0, 0);
  tilesColumn->addLayout(m_tiles);
  tilesColumn->addStretch(1);
  m_tiles->setContentsMargins(0, 0, 0, 0);
  m_tiles->setSpacing(TILE_SPACING);

  auto* failuresLabel = new QLabel(QStringLiteral("Last f&ailures:"), this);
  failuresLabel->setBuddy(m_failures);
  // Room for three rows with the frame on both sides and 4 pixels to spare; a longer list scrolls.
  m_failures->setMaximumHeight(m_failures->fontMetrics().height() * FAILURE_LINES +
                               2 * m_failures->frameWidth() + 4);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fileRow);
  layout->addWidget(m_facts);
  layout->addLayout(reportRow);
  layout->addLayout(controlRow);
  layout->addWidget(m_scroll, 1);
  layout->addWidget(m_tally);
  layout->addWidget(failuresLabel);
  layout->addWidget(m_failures);

  connect(m_chooseFile, &QPushButton::clicked, this, [this] { ChooseFile(); });
  connect(m_chooseReport, &QPushButton::clicked, this, [this] { ChooseReport(); });
  connect(m_start, &QPushButton::clicked, this, [this] { StartLine(); });
  connect(m_stop, &QPushButton::clicked, this, [this] { AskToStop(); });
  connect(m_pump, &QTimer::timeout, this, [this] { Step(); });
  // Keys that work wherever the focus is, beside the buttons' mnemonics.
  connect(new QShortcut(QKeySequence(START_KEY), this), &QShortcut::activated, this, [this] { StartLine(); });
  connect(new QShortcut(QKeySequence(STOP_KEY), this), &QShortcut::activated, this, [this] { AskToStop(); });
  connect(new QShortcut(QKeySequence(CLEAR_KEY), this), &QShortcut::activated, this,
          [this] { ClearHeldSockets(); });
  m_start->setToolTip(QStringLiteral("Start the line (Alt+S, F5)"));
  m_stop->setToolTip(QStringLiteral("Stop the line (Alt+T, Esc)"));
  // Stop is a Tab from Start.
  setTabOrder(m_chooseFile, m_chooseReport);
  setTabOrder(m_chooseReport, m_units);
  setTabOrder(m_units, m_start);
  setTabOrder(m_start, m_stop);
  setTabOrder(m_stop, m_failures);

  // A remembered report is a production one: a virtual line keeps out of it.
  QSettings settings(QString::fromLatin1(MAKER), QString::fromLatin1(SETTINGS_NAME));
  if (m_options.reportPath) {
    m_reportPath = QString::fromStdString(*m_options.reportPath);
    if (!Virtual(m_options.line)) settings.setValue(REPORT_KEY, m_reportPath);
  } else if (!Virtual(m_options.line)) {
    m_reportPath = settings.value(REPORT_KEY).toString();
  }
  ShowReport();
  m_start->setDefault(true);
  m_stop->setEnabled(false);
  m_tally->setText(TallyText({}, {}));
  SetFirmware(QString::fromStdString(m_options.line.firmwarePath));
  FitScreen();
}

void StationWindow::FitScreen() {
  const QRect available = screen()->availableGeometry();
  // The frame a window manager adds is not known before it is shown.
  const QSize frame(fontMetrics().averageCharWidth() * 2, fontMetrics().height() * 3);
  const QSize wanted(fontMetrics().averageCharWidth() * WANTED_COLUMNS,
                     fontMetrics().height() * WANTED_LINES);
  const QSize size = wanted.boundedTo(available.size() - frame);
  resize(size);
  move(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                    (available.height() - frame.height() - size.height()) / 2));
}

// m_board is null until the first start, so earlier resizes are skipped; StartLine fits a new
// board itself. The event goes on to the base class and is not consumed.
bool StationWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && m_board)
    m_board->Fit(m_scroll->viewport()->size());
  return QWidget::eventFilter(watched, event);
}

void StationWindow::ShowReport() {
  QString shown = m_reportPath;
  if (shown.isEmpty())
    shown = Virtual(m_options.line)
                ? QStringLiteral("(no report file: a remembered one is for real units only)")
                : QStringLiteral("(no report file)");
  m_report->setText(shown);
  m_report->setToolTip(m_reportPath);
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
  // Overwriting is not asked about because records are appended to an existing file. When no path
  // is set, the remembered one is offered even to a virtual line, but that line's choice is not
  // stored.
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Report file"),
      m_reportPath.isEmpty() ? settings.value(REPORT_KEY).toString() : m_reportPath,
      QStringLiteral("JSON lines (*.jsonl);;All files (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return;
  if (!Virtual(m_options.line)) settings.setValue(REPORT_KEY, path);
  m_reportPath = path;
  ShowReport();
}

// Loads and checks the file at once, so Start is offered only for one that passed. m_firmwareGood
// is cleared first, which keeps StartLine shut when the path is empty.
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

// Shows the outcome of a load and sets m_firmwareGood from it, the flag StartLine tests. It also
// overwrites the state line, so a caller with its own message must set that afterwards.
void StationWindow::ShowFirmware(const LineRelease& release) {
  const FirmwareShown facts = ShownFirmware(m_firmware.toStdString(), release);
  m_file->setText(QString::fromStdString(facts.name));
  m_file->setToolTip(m_firmware);
  QString text =
      facts.sha256.empty() ? QString() : QString::fromStdString(FileSizes(facts.size, facts.imageBytes));
  if (facts.crc) text += QStringLiteral("  ·  CRC ") + Hex16(*facts.crc);
  if (!facts.sha256.empty()) text += QStringLiteral("  ·  SHA-256 ") + QString::fromStdString(facts.sha256);
  // A mismatch with --expect-sha256 is reported through problem, so the remark is withheld then.
  if (!m_options.line.expectSha256.empty() && facts.problem.empty()) text += QStringLiteral(" (as expected)");
  if (!facts.signature.empty()) text += QStringLiteral("\n") + QString::fromStdString(facts.signature);
  if (!facts.problem.empty()) text += (text.isEmpty() ? "" : "\n") + QString::fromStdString(facts.problem);
  m_facts->setText(text);
  m_firmwareGood = facts.problem.empty();
  m_start->setEnabled(m_firmwareGood && !m_line);
  if (m_start->isEnabled()) m_start->setFocus();
  m_state->setText(m_firmwareGood ? QStringLiteral("Ready") : QStringLiteral("Choose a firmware file"));
}

// Starts a line on the chosen file, or does nothing while one runs or without a good file. The
// order matters: old tiles go first, the board has to exist before the line that reports to it,
// and the timer starts last, once Step has everything it uses.
void StationWindow::StartLine() {
  if (m_line || !m_firmwareGood) return;
  // A new line starts with new tiles.
  while (QLayoutItem* item = m_tiles->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_failures->clear();
  m_problem.clear();
  FlashOptions line = m_options.line;
  line.reportPath = m_reportPath.toStdString();
  m_board = std::make_unique<TileBoard>(*m_tiles, *m_tilesArea, m_clock,
                                        [this](const QString& text) { m_problem = text; });
  m_board->OnClear([this](const std::string& socket) { ClearSocket(socket); });
  m_board->Fit(m_scroll->viewport()->size());
  m_board->KnowHistory(HistoryPathOf(line));
  m_line = std::make_unique<StationLine>(line, m_options.signing, m_firmware.toStdString(), m_flash,
                                         m_units->currentData().toString().toStdString(), *m_board);
  std::string why;
  const bool started = m_line->Start(why);
  // The line's own load: what it flashes is what the window shows.
  if (!started) {
    // A copy, since Release refers into the line about to be destroyed. The line goes before
    // ShowFirmware, which enables Start only without one, and the reason is written last, over the
    // state ShowFirmware set.
    const LineRelease release = m_line->Release();
    m_line.reset();
    ShowFirmware(release);
    m_state->setText(QString::fromStdString(why));
    return;
  }
  ShowFirmware(m_line->Release());
  LockChoices(true);
  m_started = m_clock.Now();
  m_start->setEnabled(false);
  m_stop->setEnabled(true);
  m_stop->setFocus();
  ShowTally();
  ShowState();
  m_pump->start(PUMP_MS);
}

void StationWindow::AskToStop() {
  if (!m_line || m_line->Stopping()) return;
  const std::size_t running = m_line->Running();
  if (running > 0) {
    const QString question =
        running == 1 ? QStringLiteral(
                           "A unit is being updated: it is told to stop, and its tile says what it is "
                           "left as.")
                     : QStringLiteral(
                           "%1 units are being updated: each is told to stop, and its tile says what "
                           "it is left as.")
                           .arg(running);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Stop the line?"), question, QMessageBox::NoButton,
                    this);
    QPushButton* stop = box.addButton(QStringLiteral("&Stop the line"), QMessageBox::DestructiveRole);
    // Keep running is the default button, so a stray Enter does not interrupt an update.
    box.setDefaultButton(box.addButton(QStringLiteral("&Keep running"), QMessageBox::RejectRole));
    box.exec();
    // The dialog runs its own event loop and the timer goes on stepping, so the line may have
    // ended by itself meanwhile.
    if (box.clickedButton() != stop || !m_line) return;
  }
  StopLine();
}

void StationWindow::StopLine() {
  if (!m_line || m_line->Stopping()) return;
  m_line->Stop();
  m_stop->setEnabled(false);
  ShowState();
  // Stepping now spares the wait for the next tick. With nothing running this ends the line at
  // once, so m_line may be null on return.
  Step();
}

bool StationWindow::Running() const {
  return m_line != nullptr;
}

// One tick of the timer, also called directly after a change. Done is tested before Stopping, so a
// job that completes during a stop is reported as done. Both endings return at once because Ended
// destroys the line that ShowState would read.
void StationWindow::Step() {
  if (!m_line) return;
  m_line->Step();
  m_board->ShowSockets(m_line->Sockets());
  ShowTally();
  if (m_line->Done()) {
    Ended(QStringLiteral("Done: the job's %1 units are updated").arg(m_line->Count()));
    return;
  }
  if (m_line->Stopping() && m_line->Running() == 0) {
    Ended(QStringLiteral("Stopped"));
    return;
  }
  ShowState();
}

// Tiles outlast their line, so a clear asked for after its end is ignored. The old problem text is
// dropped before Step shows the new state.
void StationWindow::ClearSocket(const std::string& socket) {
  if (!m_line) return;
  m_line->Clear(socket);
  m_problem.clear();
  Step();
}

void StationWindow::ClearHeldSockets() {
  if (!m_line) return;
  for (const auto& [socket, counts] : m_line->Sockets()) {
    if (counts.held) m_line->Clear(socket);
  }
  m_problem.clear();
  Step();
}

// Needs a line. Stopping outranks the number running, and the reason for missing hotplug events
// appears only while idle; a problem the board reported goes below on a line of its own.
void StationWindow::ShowState() {
  QString state;
  const std::size_t running = m_line->Running();
  if (m_line->Stopping()) {
    state = QStringLiteral("Stopping: each unit is told...");
  } else if (running > 0) {
    state = running == 1 ? QStringLiteral("Running: 1 unit being updated")
                         : QStringLiteral("Running: %1 units being updated").arg(running);
  } else {
    state = m_line->WhyNoHotplug().empty()
                ? QStringLiteral("Idle: plug units in")
                : QStringLiteral("Idle: ") + QString::fromStdString(m_line->WhyNoHotplug());
  }
  if (!m_problem.isEmpty()) state += QStringLiteral("\n") + m_problem;
  if (m_state->text() != state) m_state->setText(state);
}

void StationWindow::ShowTally() {
  const QString tally = TallyText(m_line->Counted(), m_clock.Now() - m_started, m_line->Count());
  if (m_tally->text() != tally) m_tally->setText(tally);
  const QStringList& failures = m_board->LastFailures();
  // The list is refilled only when its length or first entry differs, since clearing it drops the
  // selection. Comparing the counts first means item(0) exists when it is read.
  if (m_failures->count() != failures.size() ||
      (!failures.isEmpty() && m_failures->item(0)->text() != failures.front())) {
    m_failures->clear();
    m_failures->addItems(failures);
  }
}

// Leaves the running state. The timer stops and the last tally is taken while the line still
// exists; only then is the line destroyed. Start is enabled before it gets the focus, as a
// disabled widget cannot take it.
void StationWindow::Ended(const QString& state) {
  m_pump->stop();
  ShowTally();
  m_line.reset();
  m_state->setText(m_problem.isEmpty() ? state : state + QStringLiteral("\n") + m_problem);
  m_start->setEnabled(m_firmwareGood);
  LockChoices(false);
  m_start->setFocus();
}

// StartLine hands these choices to the line once, so a change during a run would show something
// the line does not use.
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
    Ended(QStringLiteral("Stopped"));
  }
  event->accept();
}

#include "tools/station/unit_tile.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "line/verdict/exit_status.h"

namespace {

// Text and background of each look: dark text on light colours, readable
// at every scale and for those who tell red from green badly, as the icon
// and the words tell the same.
struct Colours {
  const char* background;
  const char* border;
};
Colours ColoursOf(UnitTile::Look look) {
  switch (look) {
    case UnitTile::Look::Passed:
      return {"#c8f0c8", "#2e8b2e"};
    case UnitTile::Look::Failed:
      return {"#f8c8c8", "#b22222"};
    case UnitTile::Look::Stopped:
      return {"#f4e4b0", "#9a7b00"};
    case UnitTile::Look::Running:
      break;
  }
  return {"#eef0f4", "#7a8496"};
}

UnitTile::Look LookOf(int status) {
  if (status == 0) return UnitTile::Look::Passed;
  if (IsInterruptStatus(status) || status == static_cast<int>(FlashExit::UnitBusy))
    return UnitTile::Look::Stopped;
  return UnitTile::Look::Failed;
}

// What the status means, in one line, for a verdict that came with no cause.
QString Meaning(int status) {
  for (const ExitStatusRow& row : ExitStatuses()) {
    if (static_cast<int>(row.status) == status)
      return QString::fromUtf8(row.meaning.data(), static_cast<int>(row.meaning.size()));
  }
  return {};
}

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

QString PhaseWords(UnitPhase phase) {
  switch (phase) {
    case UnitPhase::Loading:
      return QStringLiteral("Waiting");
    case UnitPhase::Opening:
      return QStringLiteral("Opening");
    case UnitPhase::Connecting:
      return QStringLiteral("Connecting");
    case UnitPhase::Erasing:
      return QStringLiteral("Erasing");
    case UnitPhase::Writing:
      return QStringLiteral("Writing");
    case UnitPhase::Written:
      return QStringLiteral("Written");
    case UnitPhase::Verifying:
      return QStringLiteral("Verifying");
  }
  return {};
}

UnitTile::UnitTile(QWidget* parent)
    : QFrame(parent),
      m_port(new QLabel(this)),
      m_serial(new QLabel(this)),
      m_phase(new QLabel(this)),
      m_bar(new QProgressBar(this)),
      m_timeLeft(new QLabel(this)),
      m_icon(new QLabel(this)),
      m_verdict(new QLabel(this)),
      m_cause(new QLabel(this)) {
  setObjectName(QStringLiteral("tile"));
  setFrameShape(QFrame::StyledPanel);
  setLineWidth(2);
  // Reached with Tab, so that the keyboard alone can go from unit to unit;
  // a screen reader reads its description.
  setFocusPolicy(Qt::TabFocus);
  setMinimumWidth(fontMetrics().averageCharWidth() * 34);
  m_port->setObjectName(QStringLiteral("port"));
  m_serial->setObjectName(QStringLiteral("serial"));
  m_phase->setObjectName(QStringLiteral("phase"));
  m_bar->setObjectName(QStringLiteral("bar"));
  m_timeLeft->setObjectName(QStringLiteral("timeLeft"));
  m_icon->setObjectName(QStringLiteral("icon"));
  m_verdict->setObjectName(QStringLiteral("verdict"));
  m_cause->setObjectName(QStringLiteral("cause"));
  QFont bold = m_port->font();
  bold.setBold(true);
  m_port->setFont(bold);
  QFont large = m_verdict->font();
  large.setPointSizeF(large.pointSizeF() * 1.6);
  large.setBold(true);
  m_verdict->setFont(large);
  m_verdict->setWordWrap(true);
  m_cause->setWordWrap(true);
  m_cause->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_bar->setRange(0, 100);

  // The time left beside the phase: a line less, so that two rows of tiles
  // with a failure's cause and hint fit the window.
  auto* phaseRow = new QHBoxLayout;
  phaseRow->addWidget(m_phase, 1);
  phaseRow->addWidget(m_timeLeft);
  auto* verdictRow = new QHBoxLayout;
  verdictRow->addWidget(m_icon);
  verdictRow->addWidget(m_verdict, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_port);
  layout->addWidget(m_serial);
  layout->addLayout(phaseRow);
  layout->addWidget(m_bar);
  layout->addLayout(verdictRow);
  layout->addWidget(m_cause);
  layout->addStretch(1);
  Clear();
}

void UnitTile::Begin(const BatchUnit& unit) {
  m_port->setText(unit.port.empty() ? Text(unit.node) : QStringLiteral("Port ") + Text(unit.port));
  m_serial->setText(QStringLiteral("Serial ") +
                    (unit.serial.empty() ? QStringLiteral("-") : Text(unit.serial)));
  m_barStart.reset();
  m_bar->setValue(0);
  m_bar->show();
  m_timeLeft->clear();
  m_verdict->clear();
  m_cause->clear();
  m_icon->clear();
  SetLook(Look::Running);
  Show(unit);
}

void UnitTile::Show(const BatchUnit& unit) {
  m_phase->setText(PhaseWords(unit.phase));
  if (unit.percent >= 0) {
    m_bar->setValue(unit.percent);
    UpdateTimeLeft(unit.percent);
  }
  setAccessibleDescription(m_port->text() + ", " + m_phase->text());
}

void UnitTile::LastLine(const QString& line) {
  setToolTip(line);
}

void UnitTile::End(const BatchUnit& unit) {
  const int status = UnitStatus(unit);
  const std::string words = UnitVerdict(unit, false);
  QString verdict;
  QString cause;
  if (unit.box) {
    verdict = Text(unit.box->boxText);
    cause = Text(unit.box->boxDetail);
  }
  const Look look = LookOf(status);
  if (verdict.isEmpty()) verdict = look == Look::Stopped ? QStringLiteral("Stopped") : Text(words);
  if (cause.isEmpty() && status != 0) cause = Meaning(status);
  // What the unit was left as, in the words of kelvox-flash's table.
  if (status != 0) cause += (cause.isEmpty() ? "" : "\n") + QStringLiteral("Unit: ") + Text(words);
  m_phase->setText(look == Look::Passed ? QStringLiteral("Done") : PhaseWords(unit.phase));
  m_timeLeft->clear();
  if (look == Look::Passed) m_bar->setValue(100);
  m_verdict->setText(verdict);
  m_cause->setText(cause);
  SetLook(look);
  setAccessibleDescription(m_port->text() + ", " + verdict + ". " + cause);
}

void UnitTile::Clear() {
  m_port->setText(QStringLiteral("(empty socket)"));
  m_serial->clear();
  m_phase->clear();
  m_bar->hide();
  m_timeLeft->clear();
  m_verdict->clear();
  m_cause->clear();
  m_icon->clear();
  SetLook(Look::Running);
}

void UnitTile::SetLook(Look look) {
  m_look = look;
  const Colours colours = ColoursOf(look);
  setStyleSheet(QStringLiteral("QFrame#tile { background: %1; border: 2px solid %2; border-radius: 4px; }"
                               " QLabel { color: #101010; background: transparent; }")
                    .arg(QLatin1String(colours.background), QLatin1String(colours.border)));
  QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
  if (look == Look::Passed) icon = QStyle::SP_DialogApplyButton;
  if (look == Look::Failed) icon = QStyle::SP_MessageBoxCritical;
  if (look == Look::Stopped) icon = QStyle::SP_MessageBoxWarning;
  if (icon == QStyle::SP_CustomBase) {
    m_icon->clear();
    return;
  }
  const int size = m_verdict->fontMetrics().height() * 3 / 2;
  m_icon->setPixmap(style()->standardIcon(icon).pixmap(size, size));
}

void UnitTile::UpdateTimeLeft(int percent) {
  const auto now = std::chrono::steady_clock::now();
  if (!m_barStart) {
    m_barStart = now;
    m_barStartPercent = percent;
    return;
  }
  const int done = percent - m_barStartPercent;
  if (done <= 0 || percent >= 100) {
    m_timeLeft->clear();
    return;
  }
  const double seconds = std::chrono::duration<double>(now - *m_barStart).count() * (100 - percent) / done;
  m_timeLeft->setText(QStringLiteral("About %1 s left").arg(std::lround(seconds)));
}

#include "tools/station/unit_tile.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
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
  if (IsInterruptStatus(status) || status == static_cast<int>(FlashExit::UnitBusy) ||
      status == static_cast<int>(FlashExit::Unplugged))
    return UnitTile::Look::Stopped;
  return UnitTile::Look::Failed;
}

// What the status means, in one line, for a verdict that came with no cause.
QString Meaning(int status) {
  const std::string_view meaning = ExitMeaning(status);
  return QString::fromUtf8(meaning.data(), static_cast<int>(meaning.size()));
}

// The time left is said once this unit's rate in its phase has had a second.
constexpr double RATE_KNOWN_AFTER_SECONDS = 1;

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

UnitTile::UnitTile(IClock& clock, QWidget* parent)
    : QFrame(parent),
      m_port(new QLabel(this)),
      m_serial(new QLabel(this)),
      m_known(new QLabel(this)),
      m_phase(new QLabel(this)),
      m_bar(new QProgressBar(this)),
      m_timeLeft(new QLabel(this)),
      m_icon(new QLabel(this)),
      m_verdict(new QLabel(this)),
      m_cause(new QLabel(this)),
      m_socket(new QLabel(this)),
      m_clear(new QPushButton(QStringLiteral("Clear"), this)),
      m_clock(clock) {
  setObjectName(QStringLiteral("tile"));
  setFrameShape(QFrame::StyledPanel);
  setLineWidth(2);
  // Reached with Tab, so that the keyboard alone can go from unit to unit;
  // a screen reader reads its description.
  setFocusPolicy(Qt::TabFocus);
  m_port->setObjectName(QStringLiteral("port"));
  m_serial->setObjectName(QStringLiteral("serial"));
  m_known->setObjectName(QStringLiteral("known"));
  m_known->setWordWrap(true);
  m_phase->setObjectName(QStringLiteral("phase"));
  m_bar->setObjectName(QStringLiteral("bar"));
  m_timeLeft->setObjectName(QStringLiteral("timeLeft"));
  m_icon->setObjectName(QStringLiteral("icon"));
  m_verdict->setObjectName(QStringLiteral("verdict"));
  m_cause->setObjectName(QStringLiteral("cause"));
  m_socket->setObjectName(QStringLiteral("socket"));
  m_clear->setObjectName(QStringLiteral("clear"));
  m_clear->setToolTip(QStringLiteral("Flash the units in this socket again (F9 clears every held socket)"));
  m_clear->hide();
  m_socket->setWordWrap(true);
  connect(m_clear, &QPushButton::clicked, this, [this] {
    if (m_onClear) m_onClear();
  });
  QFont bold = m_port->font();
  bold.setBold(true);
  m_port->setFont(bold);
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
  layout->setSpacing(2);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(m_port);
  layout->addWidget(m_serial);
  layout->addWidget(m_known);
  layout->addLayout(phaseRow);
  layout->addWidget(m_bar);
  layout->addLayout(verdictRow);
  layout->addWidget(m_cause);
  auto* socketRow = new QHBoxLayout;
  socketRow->addWidget(m_socket, 1);
  socketRow->addWidget(m_clear);
  layout->addLayout(socketRow);
  layout->addStretch(1);
  SetCompact(false);
  Clear();
}

void UnitTile::SetCompact(bool compact) {
  m_compact = compact;
  const int width = fontMetrics().averageCharWidth();
  setMinimumWidth(width * (compact ? 24 : 34));
  QFont verdict = font();
  verdict.setBold(true);
  if (!compact) verdict.setPointSizeF(verdict.pointSizeF() * 1.6);
  m_verdict->setFont(verdict);
  m_bar->setTextVisible(!compact);
  m_bar->setMaximumHeight(compact ? fontMetrics().height() / 2 : QWIDGETSIZE_MAX);
  SetLook(m_look);
  ShowRows();
}

void UnitTile::ShowKnown(bool shown) {
  m_knownShown = shown;
  ShowRows();
}

void UnitTile::ShowRows() {
  const bool ended = !m_verdict->text().isEmpty();
  m_serial->setVisible(!m_compact);
  m_cause->setVisible(!m_compact && !m_cause->text().isEmpty());
  m_known->setVisible(!m_compact && m_knownShown && !m_known->text().isEmpty());
  m_phase->setVisible(!m_compact || !ended);
  m_timeLeft->setVisible(!m_compact || !ended);
  m_verdict->setVisible(!m_compact || ended);
  m_icon->setVisible(!m_compact || ended);
  // A held socket says so however small its tile.
  m_socket->setVisible(!m_compact || m_clear->isVisibleTo(this));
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
  ShowRows();
}

void UnitTile::Show(const BatchUnit& unit) {
  m_phase->setText(PhaseWords(unit.phase));
  // A phase that began is its figure at least: a short write may end
  // between two of the child's looks at its bar.
  const int percent = std::max(unit.percent, PercentAtStart(unit.phase));
  if (percent >= 0) {
    m_bar->setValue(percent);
    UpdateTimeLeft(unit.phase, percent);
  }
  setAccessibleDescription(m_port->text() + ", " + m_phase->text());
}

void UnitTile::Known(const QString& text) {
  m_known->setText(text);
  ShowRows();
}

void UnitTile::LastLine(const QString& line) {
  setToolTip(line);
}

void UnitTile::End(const BatchUnit& unit) {
  const int status = UnitStatus(unit);
  const std::string words = UnitVerdict(unit, false);
  QString verdict;
  QString cause;
  // A unit taken out says so, not what the window made of its silence.
  const bool unplugged = status == static_cast<int>(FlashExit::Unplugged);
  if (unit.box && !unplugged) {
    verdict = Text(unit.box->boxText);
    cause = Text(unit.box->boxDetail);
  }
  const Look look = LookOf(status);
  if (verdict.isEmpty() && unplugged) verdict = QStringLiteral("Unplugged");
  if (verdict.isEmpty()) verdict = look == Look::Stopped ? QStringLiteral("Stopped") : Text(words);
  if (cause.isEmpty() && status != 0) cause = Meaning(status);
  // What the unit was left as, in the words of kelvox-flash's table.
  if (status != 0) cause += (cause.isEmpty() ? "" : "\n") + QStringLiteral("Unit: ") + Text(words);
  m_phase->setText(look == Look::Passed ? QStringLiteral("Done") : PhaseWords(unit.phase));
  m_timeLeft->clear();
  // A failed unit keeps the bar it reached.
  if (look == Look::Passed) m_bar->setValue(100);
  if (look != Look::Passed) m_bar->setValue(std::max({0, unit.percent, PercentAtStart(unit.phase)}));
  m_verdict->setText(verdict);
  m_cause->setText(cause);
  SetLook(look);
  ShowRows();
  setAccessibleDescription(m_port->text() + ", " + verdict + ". " + cause);
}

void UnitTile::Clear() {
  m_port->setText(QStringLiteral("(empty socket)"));
  m_serial->clear();
  m_known->clear();
  m_phase->clear();
  m_bar->hide();
  m_timeLeft->clear();
  m_verdict->clear();
  m_cause->clear();
  m_icon->clear();
  SetLook(Look::Running);
  ShowRows();
}

void UnitTile::ShowSocket(const SocketCounts& counts) {
  QString text = QStringLiteral("Socket: %1 flashed, %2 failed").arg(counts.flashed).arg(counts.failed);
  if (counts.held) text = QStringLiteral("Held: %1 failures in a row").arg(counts.failedInRow);
  if (m_socket->text() != text) m_socket->setText(text);
  if (m_clear->isVisibleTo(this) == counts.held) return;
  m_clear->setVisible(counts.held);
  ShowRows();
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
  const int height = m_verdict->fontMetrics().height();
  const int size = m_compact ? height : height * 3 / 2;
  m_icon->setPixmap(style()->standardIcon(icon).pixmap(size, size));
}

void UnitTile::UpdateTimeLeft(UnitPhase phase, int percent) {
  const IClock::TimePoint now = m_clock.Now();
  if (!m_barStart || phase != m_barPhase) {
    m_barStart = now;
    m_barStartPercent = percent;
    m_barPhase = phase;
    m_timeLeft->clear();
    return;
  }
  const int done = percent - m_barStartPercent;
  const double elapsed = std::chrono::duration<double>(now - *m_barStart).count();
  // Only the writing's rate says the rest: the erase's is another. A rate
  // from a burst of figures read at once would say "0 s".
  if (phase != UnitPhase::Writing || done <= 0 || percent >= 100 || elapsed < RATE_KNOWN_AFTER_SECONDS) {
    m_timeLeft->clear();
    return;
  }
  const double seconds = std::ceil(elapsed * (100 - percent) / done);
  m_timeLeft->setText(QStringLiteral("About %1 s left").arg(static_cast<int>(std::max(1.0, seconds))));
}

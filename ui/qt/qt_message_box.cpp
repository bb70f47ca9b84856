#include "ui/qt/qt_message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStringList>
#include <QStyle>
#include <algorithm>

#include "ui/dialog_constants.h"
#include "ui/qt/qt_box_icon.h"
#include "ui/qt/qt_conversions.h"

int CaptionWidth(const QString& caption) {
  // The title bar's font is the window manager's; a bold application font
  // stands in for it, with room for the window's icon and its close box.
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const QFontMetrics metrics(titleFont);
  return metrics.horizontalAdvance(caption) + TITLE_BAR_ROOM_IN_LINES * metrics.height();
}

int ShowMessageBox(QWidget& owner, const std::string& text, const std::string& caption, unsigned type,
                   const std::string& detail) {
  const QMessageBox::Icon icon = (type & MB_ICONMASK) == MB_ICONERROR         ? QMessageBox::Critical
                                 : (type & MB_ICONMASK) == MB_ICONINFORMATION ? QMessageBox::Information
                                                                              : QMessageBox::NoIcon;
  QMessageBox box(icon, ToQt(caption), ToQt(text), QMessageBox::Ok, &owner);
  box.setFont(owner.font());
  box.setTextFormat(Qt::PlainText);
  const QStringList lines = ToQt(detail).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (!lines.isEmpty()) {
    // A blank line between the cause and the hint, so they read apart.
    box.setInformativeText(lines.join(QLatin1String("\n\n")));
  }
  auto* iconLabel = box.findChild<QLabel*>(QLatin1String("qt_msgboxex_icon_label"));
  if (iconLabel != nullptr && icon != QMessageBox::NoIcon) {
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    iconLabel->setPixmap(PaintBoxIcon(icon, size, owner.devicePixelRatio()));
  }
  // Qt wraps a box's text at half the screen, which breaks a command or an
  // id across lines, and a short text would leave too narrow a title bar
  // for the caption.
  const QFontMetrics metrics(box.font());
  int lineWidth = 0;
  for (const QString& line : lines) {
    lineWidth = std::max(lineWidth, metrics.horizontalAdvance(line));
  }
  lineWidth = std::min(lineWidth, BOX_DETAIL_LINE_CHARS * metrics.averageCharWidth());
  if (auto* detailLabel = box.findChild<QLabel*>(QLatin1String("qt_msgbox_informativelabel"))) {
    // A pixel more, as the label lays its text out at fractional positions.
    detailLabel->setMinimumWidth(lineWidth + 1);
  }
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(
        new QSpacerItem(CaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
  return IDOK;
}

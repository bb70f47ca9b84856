#include "ui/qt/qt_message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "ui/dialog_constants.h"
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
  if (!detail.empty()) {
    box.setInformativeText(ToQt(detail));
  }
  // Qt sizes a box to its text alone, and a short text would leave too
  // narrow a title bar for the caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(
        new QSpacerItem(CaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
  return IDOK;
}

/*
 * Paints a white cross on a red disc for errors and a white "i" on a blue disc for information, as
 * vectors scaled to the exact pixel size.
 */
#include "ui/qt/qt_box_icon.h"

#include <QPainter>
#include <QPen>
#include <cmath>

namespace {

// The error's red and the information's blue, as desktop themes draw them.
constexpr QRgb ERROR_RED = 0xFFD32F2F;
constexpr QRgb INFORMATION_BLUE = 0xFF1E6FD9;

}  // namespace

QPixmap PaintBoxIcon(QMessageBox::Icon icon, int size, qreal devicePixelRatio) {
  // Size 32 at a ratio of 1.25 gives 40 real pixels.
  const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  // Other icons yield a fully transparent picture of the requested size.
  if (icon != QMessageBox::Critical && icon != QMessageBox::Information) {
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
  }
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 32-unit square, whatever the pixels.
  painter.scale(pixels / 32.0, pixels / 32.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(icon == QMessageBox::Critical ? ERROR_RED : INFORMATION_BLUE));
  painter.drawEllipse(QRectF(1, 1, 30, 30));
  painter.setBrush(Qt::white);
  if (icon == QMessageBox::Critical) {
    QPen cross(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(cross);
    painter.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
    painter.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
  } else {
    // The dot, then the stem, both centred on x = 16.
    painter.drawEllipse(QRectF(14, 6.5, 4, 4));
    painter.drawRoundedRect(QRectF(14, 13, 4, 13), 1.5, 1.5);
  }
  painter.end();
  // Set only after painting, since a ratio set earlier would scale the painter's coordinates a
  // second time.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

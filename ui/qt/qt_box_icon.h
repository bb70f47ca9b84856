#pragma once
#include <QMessageBox>
#include <QPixmap>

// The message boxes' icons, painted at the pixels of the screen they are
// shown on, so they are sharp at every scale; Qt's own fallback pictures,
// used where no icon theme is installed, are small bitmaps scaled up.
// size is in device-independent pixels.
QPixmap PaintBoxIcon(QMessageBox::Icon icon, int size, qreal devicePixelRatio);

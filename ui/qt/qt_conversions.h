#pragma once
// Conversions between the dialog layer's values and Qt's.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <algorithm>
#include <string>

#include "ui/icon_resource.h"

// Text is 8-bit throughout the dialog layer.
inline QString ToQt(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The edit shows lines; its text keeps the CR LF line ends it was given.
inline QString ToEditText(const std::string& text) {
  QString shown = ToQt(text);
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return shown;
}

// A position in the CR LF text as a position in the text shown.
inline int ToEditPosition(const std::string& text, int position) {
  const int clamped = std::clamp(position, 0, static_cast<int>(text.size()));
  const auto end = text.begin() + clamped;
  return clamped - static_cast<int>(std::count(text.begin(), end, '\r'));
}

// Every size of the icon, so that each use takes the one nearest its pixels.
inline QIcon ToQIcon(const IconResource& icon) {
  QIcon qicon;
  for (const IconImage& image : icon.images) {
    QPixmap pixmap;
    pixmap.loadFromData(image.png.data(), static_cast<uint>(image.png.size()), "PNG");
    qicon.addPixmap(pixmap);
  }
  return qicon;
}

#include "app/qt_application.h"

#include <QApplication>

void PrepareQtApplication() {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DESKTOP_ID));
  // The X11 class of the windows is the application's name.
  QCoreApplication::setApplicationName(QString::fromLatin1(DESKTOP_ID));
  // The settings (the file chooser's last folder) are kept under the maker's
  // name: ~/.config/Kelvox/com.kelvox.Updater.conf.
  QCoreApplication::setOrganizationName(QStringLiteral("Kelvox"));
}

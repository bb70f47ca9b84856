// kelvox-guest-window: the updater window, as Kelvox_Updater_Ver110 runs it
// (the same application, Qt host and hidraw platform), worked the way a
// technician would: EXEC UPDATE is pressed once it is offered and each box
// is acknowledged. What the window shows is printed as it is seen: the log
// (as "log: " lines) and each box ("box: " its text, "detail: " the lines
// beneath it). For the guest stage, under the offscreen platform.
// Usage: kelvox-guest-window FIRMWARE.hex
// Status: 0 the run ended in "Update Success", 1 in another box, 2 in none.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/kelvox_app.h"
#include "app/qt_application.h"
#include "app/resource.h"
#include "hid/default_hid_platform.h"
#include "ui/qt/qt_host.h"

namespace {

// Blank lines (between a box's cause and hint) are left out.
void PrintLines(const char* prefix, const QString& text) {
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    std::printf("%s%s\n", prefix, line.toLocal8Bit().constData());
  }
}

// The updater window, not one of its boxes, which have the same caption.
QWidget* UpdaterWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == KELVOX_CAPTION &&
        qobject_cast<QMessageBox*>(widget) == nullptr) {
      return widget;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvox-guest-window FIRMWARE.hex\n");
    return 64;
  }
  PrepareQtApplication();
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QtDialogHost host;
  const auto platform = CreateDefaultHidPlatform();
  CKelvoxApp app(host, *platform, std::string(argv[1]));

  bool pressed = false;
  QString lastBox;
  QString logShown;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QWidget* window = UpdaterWindow()) {
      logShown = window->findChild<QPlainTextEdit*>()->toPlainText();
      auto* exec = window->findChild<QPushButton*>(QString::number(IDC_EXEC_UPDATE));
      if (!pressed && exec->isEnabled()) {
        pressed = true;
        exec->click();
      }
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      PrintLines("log: ", logShown.trimmed());
      lastBox = box->text();
      PrintLines("box: ", lastBox);
      if (!box->informativeText().isEmpty()) {
        PrintLines("detail: ", box->informativeText());
      }
      std::fflush(stdout);
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start(20);
  app.Run();
  if (lastBox.isEmpty()) {
    return 2;
  }
  return lastBox == "Update Success" ? 0 : 1;
}

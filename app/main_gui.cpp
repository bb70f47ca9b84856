// Kelvox_Updater_Ver110: the updater window for a real unit. It reads no
// arguments; the firmware file lies beside the executable.
#include <QApplication>

#include "app/kelvox_app.h"
#include "hid/default_hid_platform.h"
#include "ui/qt/qt_host.h"

int main(int /*argc*/, char** argv) {
  // Qt would read its own options from the command line; the tool takes none.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QtDialogHost host;
  const auto platform = CreateDefaultHidPlatform();
  CKelvoxApp theApp(host, *platform);
  return theApp.Run();
}

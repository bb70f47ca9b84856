// Kelvox_Updater_Ver110: the updater window for a real unit. The firmware
// file lies beside the executable, or is the one argument.
#include <QApplication>
#include <cstdio>

#include "app/kelvox_app.h"
#include "app/qt_application.h"
#include "app/window_arguments.h"
#include "hid/default_hid_platform.h"
#include "ui/qt/qt_host.h"

namespace {
// EX_USAGE, as kelvox-flash has it.
constexpr int USAGE_STATUS = 64;
}  // namespace

int main(int argc, char** argv) {
  const WindowArguments arguments =
      ParseWindowArguments({const_cast<const char* const*>(argv) + (argc > 0 ? 1 : 0),
                            static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)});
  if (!arguments.error.empty()) {
    std::fprintf(stderr, "Kelvox_Updater_Ver110: %s\n%s", arguments.error.c_str(), WINDOW_USAGE);
    return USAGE_STATUS;
  }
  if (arguments.help) {
    std::fputs(WINDOW_USAGE, stdout);
    return 0;
  }
  PrepareQtApplication();
  // Qt would read its own options from the command line; the tool takes none.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QtDialogHost host;
  const auto platform = CreateDefaultHidPlatform();
  CKelvoxApp theApp(host, *platform, arguments.firmwarePath);
  return theApp.Run();
}

// kelvox-updater-demo: the updater window wired to an in-process virtual
// unit, to see the window work without hardware.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/demo_options.h"
#include "app/kelvox_app.h"
#include "app/qt_application.h"
#include "app/qt_session.h"
#include "app/resource.h"
#include "app/signing_policy.h"
#include "app/signing_root.h"
#include "cli/option_reader.h"
#include "cli/standard_descriptors.h"
#include "emulator/virtual_unit.h"
#include "ui/qt/qt_host.h"

namespace {
constexpr const char* PROGRAM = "kelvox-updater-demo";
}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  DemoOptions options;
  std::string error;
  if (!ParseDemoOptions(ArgumentsOf(argc, argv), options, &error)) return RefuseArguments(PROGRAM, error);
  // Help and version are answered before Qt opens its session, so both work without a display.
  if (options.help) {
    std::fputs(DEMO_USAGE, stdout);
    return 0;
  }
  if (options.version) return PrintVersion(PROGRAM);
  PrepareQtApplication();
  // Declared before host and theApp, so that it is destroyed after them.
  const auto application = OpenQtSession(PROGRAM, argv[0]);
  QtDialogHost host;
  VirtualUnit unit(options.unit);
  CKelvoxApp theApp(host, unit, options.firmwarePath, "Give the firmware file with --firmware PATH.");
  // The machine's signing policy, as the window for a real unit follows it.
  theApp.FollowSigningPolicy(LoadSigningPolicy(SigningConfigDir(), {}, false));
  theApp.OfferFileChooser();
  QTimer autoStart;
  if (options.autoStart) {
    QObject::connect(&autoStart, &QTimer::timeout, [&autoStart] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        // The button is looked up by its control id written as text, "1002"; a window without such
        // a button gives nullptr and is passed over.
        auto* button = window->findChild<QPushButton*>(QString::number(IDC_EXEC_UPDATE));
        if (button != nullptr && button->isEnabled()) {
          // Stopped before the click: click runs its handlers at once, and a box opened there may
          // run its own event loop, in which the timer would fire again.
          autoStart.stop();
          button->click();
          return;
        }
      }
    });
    // Ticks need a running event loop; one comes every 100 ms and looks again until the button is
    // enabled.
    autoStart.start(100);
  }
  return theApp.Run();
}

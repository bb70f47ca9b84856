// Kelvox_Updater_Ver110: the updater window for a real unit. The firmware
// file lies beside the executable, or is the one argument, or is chosen in
// the window when neither is there. Its verdict's record goes to the
// bench's history and the journal.
#include <QApplication>
#include <cstdio>

#include "app/app_directory.h"
#include "app/kelvox_app.h"
#include "app/qt_application.h"
#include "app/qt_session.h"
#include "app/signing_policy.h"
#include "app/signing_root.h"
#include "app/window_arguments.h"
#include "cli/option_reader.h"
#include "cli/standard_descriptors.h"
#include "firmware/hex_file.h"
#include "hid/default_hid_platform.h"
#include "tools/window/window_record.h"
#include "ui/qt/qt_host.h"

namespace {
constexpr const char* PROGRAM = "Kelvox_Updater_Ver110";
}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  const WindowArguments arguments = ParseWindowArguments(ArgumentsOf(argc, argv));
  if (!arguments.error.empty()) return RefuseArguments(PROGRAM, arguments.error);
  if (arguments.help) {
    std::fputs(WINDOW_USAGE, stdout);
    return 0;
  }
  if (arguments.version) return PrintVersion(PROGRAM);
  PrepareQtApplication();
  const auto application = OpenQtSession(PROGRAM, argv[0]);
  QtDialogHost host;
  const auto platform = CreateDefaultHidPlatform();
  CKelvoxApp theApp(host, *platform, arguments.firmwarePath);
  theApp.OfferFileChooser();
  theApp.FollowSigningPolicy(LoadSigningPolicy(SigningConfigDir(), {}, false));
  WindowRecord record(*platform, arguments.firmwarePath.value_or(ExecutableDirectory() + HEX_FILE_NAME), {});
  theApp.ObserveRun(record.Observer());
  theApp.KnowHistory(record.HistoryPath());
  const int status = theApp.Run();
  if (std::string why; !record.Write(theApp.GetVerdict(), &why)) {
    std::fprintf(stderr, "%s: history %s: %s; the verdict stands\n", PROGRAM, record.HistoryPath().c_str(),
                 why.c_str());
  }
  return status;
}

// kelvox-station: the production line in a window, over the same station
// library and children as kelvox-flash --continuous.
#include <QApplication>
#include <cstdio>

#include "app/app_directory.h"
#include "app/qt_session.h"
#include "app/signing_root.h"
#include "cli/option_reader.h"
#include "cli/standard_descriptors.h"
#include "tools/station/station_options.h"
#include "tools/station/station_window.h"

namespace {

constexpr const char* PROGRAM = "kelvox-station";
// The desktop entry's id: the window's X11 class, as the entry's
// StartupWMClass names it.
constexpr const char* DESKTOP_ID = "com.kelvox.Station";

}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  ParsedStation parsed = ParseStationArguments(ArgumentsOf(argc, argv));
  if (!parsed.error.empty()) return RefuseArguments(PROGRAM, parsed.error);
  if (parsed.options.help) {
    std::fputs(STATION_USAGE, stdout);
    return 0;
  }
  if (parsed.options.version) return PrintVersion(PROGRAM);
  const FlashOptions& line = parsed.options.line;
  parsed.options.signing = LoadSigningPolicy(SigningConfigDir(), line.trustedKeys, line.requireSignature);
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DESKTOP_ID));
  QCoreApplication::setApplicationName(QString::fromLatin1(DESKTOP_ID));
  const auto application = OpenQtSession(PROGRAM, argv[0]);
  StationWindow window(parsed.options, ExecutableDirectory() + "kelvox-flash");
  window.show();
  if (parsed.options.start) window.StartLine();
  return QApplication::exec();
}

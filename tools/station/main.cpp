// kelvox-station: the production line in a window, over the same station
// library and children as kelvox-flash --continuous.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/app_directory.h"
#include "app/qt_session.h"
#include "app/signing_root.h"
#include "cli/option_reader.h"
#include "cli/standard_descriptors.h"
#include "tools/station/standing_clock.h"
#include "tools/station/station_options.h"
#include "tools/station/station_window.h"

namespace {

constexpr const char* PROGRAM = "kelvox-station";
// The desktop entry's id: the window's X11 class, as the entry's
// StartupWMClass names it.
constexpr const char* DESKTOP_ID = "com.kelvox.Station";
// Set (to anything) by the screenshots: the window's clock stands, so that
// no rate or time left differs from one run to the next.
constexpr const char* STANDING_CLOCK_VARIABLE = "KELVOX_STATION_STANDING_CLOCK";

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
  StandingClock standing;
  IClock& clock = std::getenv(STANDING_CLOCK_VARIABLE) != nullptr ? standing : RealClock();
  StationWindow window(parsed.options, ExecutableDirectory() + "kelvox-flash", clock);
  window.show();
  if (parsed.options.start) window.StartLine();
  return QApplication::exec();
}

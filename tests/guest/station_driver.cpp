// kelvox-guest-station: the station window, as kelvox-station runs it (the
// same options, the kelvox-flash beside it for each unit), with what its
// tiles show printed as it is seen: each verdict a tile comes to as
// "tile: PORT, SERIAL: VERDICT (passed|failed|stopped)". Once it has seen
// VERDICTS of them, it presses Stop and prints the tally and the state the
// line ends in. A socket held is printed ("held: PORT"); once the file that
// KELVOX_GUEST_CLEAR names is there, its tile's Clear is pressed ("cleared:
// PORT"). For the guest stage and the history's load test, under the
// offscreen platform.
// Usage: kelvox-guest-station VERDICTS [kelvox-station OPTIONS]
// Status: 0 the line ended after its verdicts; 64 a usage error.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "app/app_directory.h"
#include "cli/option_reader.h"
#include "tools/station/station_options.h"
#include "tools/station/station_window.h"
#include "tools/station/unit_tile.h"

namespace {

QString Text(const QWidget& widget, const char* name) {
  return widget.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

const char* LookWords(UnitTile::Look look) {
  switch (look) {
    case UnitTile::Look::Passed:
      return "passed";
    case UnitTile::Look::Failed:
      return "failed";
    case UnitTile::Look::Stopped:
      return "stopped";
    case UnitTile::Look::Running:
      break;
  }
  return "running";
}

}  // namespace

int main(int argc, char** argv) {
  const int verdicts = argc >= 2 ? std::atoi(argv[1]) : 0;
  // The station's own options: what follows VERDICTS.
  const std::span<const char* const> arguments = ArgumentsOf(argc, argv);
  const ParsedStation parsed = ParseStationArguments(arguments.empty() ? arguments : arguments.subspan(1));
  if (verdicts <= 0 || !parsed.error.empty()) {
    std::fprintf(stderr, "usage: kelvox-guest-station VERDICTS [kelvox-station OPTIONS] (%s)\n",
                 parsed.error.c_str());
    return 64;
  }
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  StationWindow window(parsed.options, ExecutableDirectory() + "kelvox-flash");
  window.show();
  if (parsed.options.start) window.StartLine();

  // A tile is reused by the next unit in its socket: what it showed last.
  std::map<const UnitTile*, QString> printed;
  std::map<const UnitTile*, bool> held;
  int seen = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The tiles have no meta-object of their own: found by their name.
    for (const QFrame* frame : window.findChildren<QFrame*>(QStringLiteral("tile"))) {
      const auto* tile = dynamic_cast<const UnitTile*>(frame);
      const QString verdict = Text(*tile, "verdict");
      const QString line = Text(*tile, "port") + ", " + Text(*tile, "serial") + ": " + verdict + " (" +
                           LookWords(tile->Shown()) + ")";
      auto* clear = tile->findChild<QPushButton*>(QStringLiteral("clear"));
      if (clear->isVisibleTo(tile) && !held[tile]) {
        held[tile] = true;
        std::printf("held: %s\n", Text(*tile, "port").toLocal8Bit().constData());
      }
      const char* clearFile = std::getenv("KELVOX_GUEST_CLEAR");
      if (held[tile] && clearFile != nullptr && std::filesystem::exists(clearFile)) {
        held[tile] = false;
        clear->click();
        std::printf("cleared: %s\n", Text(*tile, "port").toLocal8Bit().constData());
      }
      if (verdict.isEmpty() || printed[tile] == line) continue;
      printed[tile] = line;
      std::printf("tile: %s\n", line.toLocal8Bit().constData());
      ++seen;
    }
    std::fflush(stdout);
    auto* start = window.findChild<QPushButton*>(QStringLiteral("start"));
    if (seen >= verdicts && window.Running()) window.StopLine();
    if (seen >= verdicts && !window.Running() && start->isEnabled()) {
      std::printf("tally: %s\nstate: %s\n", Text(window, "tally").toLocal8Bit().constData(),
                  Text(window, "state").toLocal8Bit().constData());
      std::fflush(stdout);
      QApplication::quit();
    }
  });
  poll.start(50);
  return QApplication::exec();
}

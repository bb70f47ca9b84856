// The station and the bench's history, through the real window under the
// offscreen platform: each tile shows what the history knew of its unit
// when it was plugged in, and the station's line and a kelvox-flash --all
// line writing the one history at once leave every record a row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/signing_policy.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/station/station_window.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// Runs the station window and command-line flashing against one history file, then compares that
// history with the reports the runs wrote. Two command-line runs come first, so that the history
// has something to tell when the window opens. The window's line and a sixteen-unit run then write
// at the same time. The tiles are read after both have finished, and the history's JSON rows must
// equal the report lines of all the runs.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// std::system gives a wait status, not an exit code, so the code is taken out of it. A shell ended
// by a signal gives -1, which matches neither 0 nor 76, the statuses expected here.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StationHistory, TilesShowWhatItKnewAndTwoLinesWriteItAtOnce) {
  const fs::path dir = fs::temp_directory_path() / ("station-history-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Set before the window exists, so that settings looked up through this variable land in the
  // test's folder and not in the user's.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
  HexGenOptions options;
  options.size = 16 * 1024;
  GeneratedHex hex;
  std::string error;
  ASSERT_TRUE(GenerateHex(options, hex, &error)) << error;
  const std::string firmware = (dir / "firmware.hex").string();
  std::ofstream(firmware, std::ios::binary) << hex.text;
  const std::string history = (dir / "history.sqlite").string();
  const std::string flash =
      std::string(KELVOX_FLASH_EXE) + " -q --firmware " + firmware + " --history " + history;
  // Two units known before: the first updated, the second failing its verification.
  ASSERT_EQ(Shell(flash + " --virtual-units 4 --device virtual:kelvox-unit-1 --report " +
                  (dir / "a.jsonl").string() + " >/dev/null"),
            0);
  // This run shares a.jsonl with the one before, and the total at the end counts both records, so
  // the second must add to the report and not replace it.
  ASSERT_EQ(
      Shell(flash + " --virtual-units 4 --device virtual:kelvox-unit-2 --virtual-fault bad-flash --report " +
            (dir / "a.jsonl").string() + " >/dev/null 2>&1"),
      76);

  const std::string report = (dir / "station.jsonl").string();
  const char* arguments[] = {"--virtual-units", "4",        "--firmware",  firmware.c_str(), "--history",
                             history.c_str(),   "--report", report.c_str()};
  ParsedStation parsed = ParseStationArguments(arguments);
  ASSERT_EQ(parsed.error, "");
  // The etc folder is never created and no keys are passed, so the machine's own signing policy
  // plays no part.
  parsed.options.signing = LoadSigningPolicy((dir / "etc").string(), {}, false);
  StationWindow window(parsed.options, KELVOX_FLASH_EXE);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int all = -1;
  // Started after the window is shown and before the click, so that the two lines overlap. The
  // thread writes all, which is read only after the join.
  std::thread beside([&] {
    all = Shell(flash + " --virtual-units 16 --all --report " + (dir / "all.jsonl").string() + " >/dev/null");
  });
  window.findChild<QPushButton*>("start")->click();
  // The wait also runs the event loop that the window needs to make progress. Its result is kept
  // and asserted after the join, because leaving the test with a joinable std::thread would end
  // the whole process.
  const bool tallied = QTest::qWaitFor(
      [&] { return window.findChild<QLabel*>("tally")->text().contains("4 flashed, 0 failed"); }, 60000);
  beside.join();
  ASSERT_TRUE(tallied) << window.findChild<QLabel*>("tally")->text().toStdString();
  EXPECT_EQ(all, 0);

  std::vector<std::string> known;
  for (QFrame* tile : window.findChildren<QFrame*>("tile")) {
    known.push_back(tile->findChild<QLabel*>("port")->text().toStdString() + ": " +
                    tile->findChild<QLabel*>("known")->text().toStdString());
  }
  // Each text begins with its port, so sorting puts unit 1 at index 0 whatever order the tiles
  // were found in.
  std::sort(known.begin(), known.end());
  ASSERT_EQ(known.size(), 4u);
  // The station has flashed this unit again by now, yet the tile still counts 1 update, the one
  // from before the window opened.
  EXPECT_THAT(known[0],
              MatchesRegex("virtual:kelvox-unit-1: 1 update before; last: updated, file [0-9a-f]{12}, "
                           "20[0-9-]+ [0-9:]+ UTC"));
  EXPECT_THAT(known[1], MatchesRegex("virtual:kelvox-unit-2: 0 updates before; last: verification-failed, "
                                     "file "
                                     "[0-9a-f]{12}, 20[0-9-]+ [0-9:]+ UTC"));
  EXPECT_EQ(known[2], "virtual:kelvox-unit-3: No update before");
  // The line must have stopped before the reports and the history are read, or a late record could
  // be in one and not the other.
  window.StopLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, 20000));

  // Every record of both lines a row, none doubled, each its report line.
  std::vector<std::string> records;
  for (const char* name : {"a.jsonl", "station.jsonl", "all.jsonl"}) {
    for (const std::string& line : Lines(ReadText(dir / name))) records.push_back(line);
  }
  const std::string rows = (dir / "rows.jsonl").string();
  ASSERT_EQ(Shell(std::string(KELVOX_FLASH_EXE) + " history --json --history " + history + " > " + rows), 0);
  std::vector<std::string> found = Lines(ReadText(rows));
  // The two lines' records may interleave in any order, so both lists are sorted before they are
  // compared. A doubled or lost row still shows: 2 earlier runs, 4 station units and 16 from the
  // other line make 22.
  std::sort(records.begin(), records.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found.size(), 22u);
  EXPECT_EQ(found, records);
  // None of them can be taken for a real unit's.
  for (const std::string& record : records) EXPECT_THAT(record, HasSubstr("\"port\":\"virtual\","));
  fs::remove_all(dir);
}

}  // namespace

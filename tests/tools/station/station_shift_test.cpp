// What the station says over a shift: a tile's time left and what a failed
// tile keeps, the tally's rate, the keys an operator uses, and a virtual run
// kept out of the production report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <map>

#include "tests/support/virtual_clock.h"
#include "tests/tools/station/station_fixture.h"
#include "tools/station/tally_text.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using namespace station_test;

namespace {

// One figure of a unit's run, at a time from the tile's start.
struct Figure {
  std::chrono::milliseconds at;
  UnitPhase phase;
  int percent;
};

struct TimeLeftCase {
  const char* name;
  std::vector<Figure> figures;
  const char* timeLeft;  // after the last figure
};

// The time left follows this unit's own rate in its writing, and says
// nothing until that rate has had a second.
TEST(UnitTileText, TheTimeLeftComesFromThisUnitsWritingRate) {
  const TimeLeftCase cases[] = {
      {"steady writing", {{0ms, UnitPhase::Writing, 10}, {3000ms, UnitPhase::Writing, 40}}, "About 6 s left"},
      {"a burst read at once", {{0ms, UnitPhase::Writing, 10}, {100ms, UnitPhase::Writing, 66}}, ""},
      {"the erase's rate is not the writing's",
       {{0ms, UnitPhase::Erasing, 0}, {5000ms, UnitPhase::Erasing, 2}},
       ""},
      {"measured from the writing's start",
       {{0ms, UnitPhase::Erasing, 1}, {4000ms, UnitPhase::Writing, 2}, {6000ms, UnitPhase::Writing, 51}},
       "About 2 s left"},
      {"never 0 s", {{0ms, UnitPhase::Writing, 2}, {9900ms, UnitPhase::Writing, 95}}, "About 1 s left"},
  };
  for (const TimeLeftCase& test : cases) {
    SCOPED_TRACE(test.name);
    VirtualClock clock;
    UnitTile tile(clock);
    BatchUnit unit;
    unit.port = "1-2";
    tile.Begin(unit);
    const IClock::TimePoint start = clock.Now();
    for (const Figure& figure : test.figures) {
      clock.Advance(start + figure.at - clock.Now());
      unit.phase = figure.phase;
      unit.percent = figure.percent;
      tile.Show(unit);
    }
    EXPECT_EQ(tile.findChild<QLabel*>("timeLeft")->text(), test.timeLeft);
  }
}

// A failed unit's tile keeps the phase it failed in and the bytes it
// reached; a passed one is full.
TEST(UnitTileText, AnEndedTileKeepsThePhaseAndTheBytesItReached) {
  struct Case {
    UnitPhase phase;
    int percent;
    int status;
    const char* phaseShown;
    int barShown;
  };
  const Case cases[] = {
      {UnitPhase::Verifying, 98, static_cast<int>(FlashExit::VerifyFailed), "Verifying", 98},
      {UnitPhase::Writing, 61, static_cast<int>(FlashExit::NoResponse), "Writing", 61},
      {UnitPhase::Connecting, -1, static_cast<int>(FlashExit::NoResponse), "Connecting", 0},
      {UnitPhase::Verifying, 98, 0, "Done", 100},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.phaseShown);
    VirtualClock clock;
    UnitTile tile(clock);
    BatchUnit unit;
    unit.port = "1-2";
    tile.Begin(unit);
    unit.phase = test.phase;
    unit.percent = test.percent;
    tile.Show(unit);
    unit.ended = true;
    unit.end.how = ChildEnd::How::Exited;
    unit.end.status = test.status;
    tile.End(unit);
    EXPECT_EQ(tile.findChild<QLabel*>("phase")->text(), test.phaseShown);
    EXPECT_EQ(tile.findChild<QProgressBar*>("bar")->value(), test.barShown);
  }
}

// Units per hour over the line's running time, idle time included, and "–"
// until a few units ended or a few minutes went by.
TEST(TallyText, TheRateIsTheLinesOwnOnceItMeansSomething) {
  struct Case {
    LineTally tally;
    std::chrono::seconds running;
    const char* text;
  };
  const Case cases[] = {
      {{}, 0s, "Tally: 0 flashed, 0 failed  ·  – units per hour"},
      {{1, 0, 0}, 5s, "Tally: 1 flashed, 0 failed  ·  yield 100 %  ·  – units per hour"},
      {{4, 1, 0}, 60s, "Tally: 4 flashed, 1 failed  ·  yield 80 %  ·  240 units per hour"},
      {{3, 0, 0}, 120s, "Tally: 3 flashed, 0 failed  ·  yield 100 %  ·  90 units per hour"},
      {{0, 0, 0}, 180s, "Tally: 0 flashed, 0 failed  ·  0 units per hour"},
      // An idle line's rate falls only as its time goes on, with its units.
      {{100, 2, 0}, 1800s, "Tally: 100 flashed, 2 failed  ·  yield 98 %  ·  200 units per hour"},
      {{1500, 0, 0}, 3600s, "Tally: 1500 flashed, 0 failed  ·  yield 100 %  ·  1,500 units per hour"},
  };
  for (const Case& test : cases) EXPECT_EQ(TallyText(test.tally, test.running).toStdString(), test.text);
}

// Every control has a letter of its own.
TEST_F(StationWindowTest, EachControlHasAMnemonicOfItsOwn) {
  auto window = Window({"--virtual-units", "1"});
  std::map<QChar, QString> letters;
  QStringList texts;
  for (QPushButton* button : window->findChildren<QPushButton*>()) texts << button->text();
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->buddy() != nullptr) texts << label->text();
  }
  const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
  for (const QString& text : texts) {
    const QRegularExpressionMatch match = mnemonic.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const QChar letter = match.captured(1).at(0).toLower();
    EXPECT_FALSE(letters.count(letter)) << text.toStdString() << " and " << letters[letter].toStdString();
    letters[letter] = text;
  }
  EXPECT_GE(letters.size(), 6U);
}

// F5 starts the line wherever the focus is; Esc stops it, asking first
// while units are being updated, and nothing once they are done.
TEST_F(StationWindowTest, TheKeysStartAndStopTheLine) {
  auto window = Window({"--virtual-units", "2", "--usb-timing"});
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), START_KEY);
  ASSERT_TRUE(window->Running()) << Text(*window, "state").toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "state").startsWith("Running: 2 units"); }, 20000))
      << Text(*window, "state").toStdString();
  // Asked, and kept running.
  Answer(QStringLiteral("&Keep running"));
  QTest::keyClick(window.get(), STOP_KEY);
  EXPECT_TRUE(window->Running());
  EXPECT_FALSE(window->findChild<QPushButton*>("start")->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "tally").contains("2 flashed"); }, 60000))
      << Text(*window, "tally").toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "state") == "Idle: plug units in"; }, 5000))
      << Text(*window, "state").toStdString();
  // Nothing runs: Esc stops at once, with no question.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), STOP_KEY);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "state") == "Stopped"; }, 20000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A virtual line never writes into the report remembered for real units,
// nor replaces it with its own.
TEST_F(StationWindowTest, AVirtualRunLeavesTheRememberedProductionReportAlone) {
  const fs::path production = dir / "production.jsonl";
  std::ofstream(production) << "{\"serial\": \"K-0001\"}\n";
  QSettings("Kelvox", "Station").setValue("report", QString::fromStdString(production.string()));
  {
    auto window = Window({"--virtual-units", "2"});
    EXPECT_THAT(Text(*window, "report").toStdString(), HasSubstr("for real units only"));
    window->StartLine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "tally").contains("2 flashed"); }, 60000));
    window->StopLine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Running(); }, 20000));
  }
  const fs::path demo = dir / "demo.jsonl";
  {
    auto window = Window({"--virtual-units", "1", "--report", demo.string()});
    window->StartLine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "tally").contains("1 flashed"); }, 60000));
    window->StopLine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Running(); }, 20000));
  }
  EXPECT_EQ(Records(production).size(), 1U);
  EXPECT_EQ(Records(demo).size(), 1U);
  EXPECT_EQ(QSettings("Kelvox", "Station").value("report").toString().toStdString(), production.string());
  QSettings("Kelvox", "Station").clear();
}

}  // namespace

namespace {

// A unit taken out during its update says so on its tile, in the colour of a
// stop rather than a fault, whatever box its silence brought.
TEST(UnitTileText, AnUnpluggedUnitSaysSo) {
  VirtualClock clock;
  UnitTile tile(clock);
  BatchUnit unit;
  unit.port = "1-2";
  tile.Begin(unit);
  unit.phase = UnitPhase::Writing;
  unit.percent = 40;
  unit.box = BoxEvent("No Response from the device. Operation failed", "The unit did not answer.");
  unit.ended = true;
  unit.end.how = ChildEnd::How::Exited;
  unit.end.status = static_cast<int>(FlashExit::Unplugged);
  tile.End(unit);
  EXPECT_EQ(tile.findChild<QLabel*>("verdict")->text(), "Unplugged");
  EXPECT_EQ(tile.Shown(), UnitTile::Look::Stopped);
  EXPECT_EQ(tile.findChild<QLabel*>("cause")->text(),
            "the unit was taken out before its update ended\nUnit: unplugged, partly written");
}

}  // namespace

namespace {

// A socket's record on its tile; a held one says so with its Clear, which
// asks the line to clear it.
TEST(UnitTileText, AHeldSocketSaysSoAndClears) {
  VirtualClock clock;
  UnitTile tile(clock);
  tile.show();
  int cleared = 0;
  tile.OnClear([&] { ++cleared; });
  auto* clear = tile.findChild<QPushButton*>("clear");
  tile.ShowSocket({4, 1, 1, false});
  EXPECT_EQ(tile.findChild<QLabel*>("socket")->text(), "Socket: 4 flashed, 1 failed");
  EXPECT_FALSE(clear->isVisible());
  tile.ShowSocket({4, 4, 3, true});
  EXPECT_EQ(tile.findChild<QLabel*>("socket")->text(), "Held: 3 failures in a row");
  ASSERT_TRUE(clear->isVisible());
  clear->click();
  EXPECT_EQ(cleared, 1);
}

// A job of two on four units: the window's line updates two, then ends by
// itself and says so, the job and the yield in its tally.
TEST_F(StationWindowTest, AJobEndsTheLineOnceItsUnitsAreUpdated) {
  auto window = Window({"--virtual-units", "4", "--count", "2"});
  window->StartLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Running(); }, 60000))
      << Text(*window, "state").toStdString();
  EXPECT_EQ(Text(*window, "state"), "Done: the job's 2 units are updated");
  EXPECT_THAT(Text(*window, "tally").toStdString(),
              HasSubstr("Tally: 2 flashed, 0 failed  ·  yield 100 %  ·  job 2 of 2"));
  EXPECT_EQ(Tiles(*window).size(), 2U);
}

}  // namespace

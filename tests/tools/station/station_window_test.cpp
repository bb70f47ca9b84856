// The station window, its real widgets under the offscreen platform, each
// unit flashed by a real kelvox-flash child on the virtual rack it builds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "app/signing_policy.h"
#include "firmware/sha256.h"
#include "tests/support/minisign_tool.h"
#include "tests/tools/station/station_fixture.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/station/station_window.h"
#include "tools/station/unit_tile.h"

using testing::HasSubstr;
using testing::Not;
using namespace station_test;

namespace {

// Eight units, the third silent and the seventh with a bad flash: six tiles
// green with the window's "Update Success", two red with their causes, in
// the order of their sockets, and one record each.
TEST_F(StationWindowTest, EightUnitsTwoFaultyEndGreenAndRedWithTheirCauses) {
  const fs::path report = dir / "shift.jsonl";
  auto window = Window(
      {"--virtual-units", "8", "--virtual-faults", "3=silent,7=bad-flash", "--report", report.string()});
  auto* start = window->findChild<QPushButton*>("start");
  ASSERT_TRUE(start->isEnabled()) << Text(*window, "facts").toStdString();
  start->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "tally").contains("6 flashed, 2 failed"); }, 60000))
      << Text(*window, "tally").toStdString();

  const std::vector<UnitTile*> tiles = Tiles(*window);
  ASSERT_EQ(tiles.size(), 8U);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE(i + 1);
    UnitTile& tile = *tiles[i];
    EXPECT_EQ(Text(tile, "port"), QStringLiteral("virtual:kelvox-unit-%1").arg(i + 1));
    EXPECT_EQ(Text(tile, "serial"), QStringLiteral("Serial VIRTUAL-000%1").arg(i + 1));
    EXPECT_FALSE(tile.findChild<QLabel*>("icon")->pixmap().isNull()) << "an icon besides the colour";
    if (i == 2) {
      EXPECT_EQ(tile.Shown(), UnitTile::Look::Failed);
      EXPECT_EQ(Text(tile, "verdict"), "No Response from the device. Operation failed");
      EXPECT_THAT(Text(tile, "cause").toStdString(),
                  HasSubstr("The unit did not answer the request for its bootloader version."));
      EXPECT_EQ(Text(tile, "phase"), "Connecting");
    } else if (i == 6) {
      EXPECT_EQ(tile.Shown(), UnitTile::Look::Failed);
      EXPECT_EQ(Text(tile, "verdict"), "Verification failed");
      EXPECT_THAT(Text(tile, "cause").toStdString(), HasSubstr("differs from the file's, 0x"));
      // It keeps the phase it failed in and the bytes it reached.
      EXPECT_EQ(Text(tile, "phase"), "Verifying");
      EXPECT_GE(tile.findChild<QProgressBar*>("bar")->value(), 96);
    } else {
      EXPECT_EQ(tile.Shown(), UnitTile::Look::Passed);
      EXPECT_EQ(Text(tile, "verdict"), "Update Success");
      EXPECT_EQ(Text(tile, "cause"), "");
    }
  }
  auto* failures = window->findChild<QListWidget*>("failures");
  ASSERT_EQ(failures->count(), 2);
  // Port, serial, verdict and cause, in either order of their ends.
  const QString both = failures->item(0)->text() + "\n" + failures->item(1)->text();
  EXPECT_THAT(both.toStdString(),
              HasSubstr("virtual:kelvox-unit-3 · VIRTUAL-0003 · no-response: The unit did not "
                        "answer the request for its bootloader version."));
  EXPECT_THAT(both.toStdString(),
              HasSubstr("virtual:kelvox-unit-7 · VIRTUAL-0007 · verification-failed: The unit's CRC"));

  window->findChild<QPushButton*>("stop")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 20000));
  EXPECT_EQ(Text(*window, "state"), "Stopped");
  std::set<std::string> serials;
  for (const nlohmann::json& record : Records(report)) serials.insert(record.at("serial").get<std::string>());
  EXPECT_EQ(serials.size(), 8U);
}

// Stop while the units write: each child is told as Ctrl-C tells it, each
// tile says what its unit was left as, and every record is written.
TEST_F(StationWindowTest, StopMidWriteTellsEachUnitsState) {
  const fs::path report = dir / "shift.jsonl";
  auto window = Window({"--virtual-units", "3", "--usb-timing", "--report", report.string()});
  window->findChild<QPushButton*>("start")->click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto tiles = Tiles(*window);
        return tiles.size() == 3 && std::all_of(tiles.begin(), tiles.end(), [](UnitTile* tile) {
                 return Text(*tile, "phase") == "Writing";
               });
      },
      20000));
  // Units are being updated: Stop asks first.
  Answer(QStringLiteral("&Stop the line"));
  window->findChild<QPushButton*>("stop")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "state") == "Stopped"; }, 20000));
  for (UnitTile* tile : Tiles(*window)) {
    EXPECT_EQ(tile->Shown(), UnitTile::Look::Stopped);
    EXPECT_EQ(Text(*tile, "verdict"), "Stopped");
    EXPECT_THAT(Text(*tile, "cause").toStdString(), HasSubstr("Unit: interrupted, partly written"));
  }
  const std::vector<nlohmann::json> records = Records(report);
  ASSERT_EQ(records.size(), 3U);
  for (const nlohmann::json& record : records) EXPECT_EQ(record.at("verdict"), "interrupted");
}

// A pinned release: a file whose SHA-256 differs cannot start the line.
TEST_F(StationWindowTest, AFileThatIsNotThePinnedReleaseCannotStart) {
  auto window = Window({"--virtual-units", "2", "--expect-sha256", std::string(64, 'a')});
  EXPECT_FALSE(window->findChild<QPushButton*>("start")->isEnabled());
  EXPECT_THAT(Text(*window, "facts").toStdString(), HasSubstr("is not the one --expect-sha256 gives"));
  EXPECT_THAT(Text(*window, "facts").toStdString(), HasSubstr("SHA-256 "));
}

// The line follows the signing policy: an unsigned file cannot start a line
// that needs a signature; a signed one shows its key id and release, and
// every unit's record names them.
TEST_F(StationWindowTest, TheLineFollowsTheSigningPolicyAndShowsAndRecordsTheSigner) {
  if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
  const MinisignKeyPair key = MakeMinisignKey(dir.string(), "release");
  ASSERT_FALSE(key.id.empty());
  const fs::path report = dir / "signed.jsonl";
  const std::vector<std::string> arguments = {
      "--virtual-units", "2",          "--report", report.string(), "--require-signature",
      "--trusted-key",   key.publicKey};
  {
    auto window = Window(arguments);
    EXPECT_FALSE(window->findChild<QPushButton*>("start")->isEnabled());
    EXPECT_THAT(Text(*window, "facts").toStdString(), HasSubstr("not signed by a trusted key"));
  }
  ASSERT_TRUE(MinisignSign(key, (dir / "firmware.hex").string(), "kelvox-firmware version=1.11"));
  auto window = Window(arguments);
  EXPECT_THAT(Text(*window, "facts").toStdString(), HasSubstr("Signed: " + key.id + ", version 1.11"));
  window->findChild<QPushButton*>("start")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "tally").contains("2 flashed"); }, 60000))
      << Text(*window, "tally").toStdString();
  window->findChild<QPushButton*>("stop")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "state") == "Stopped"; }, 20000));
  const std::vector<nlohmann::json> records = Records(report);
  ASSERT_EQ(records.size(), 2U);
  for (const nlohmann::json& record : records) {
    EXPECT_EQ(record.at("signed_by"), key.id);
    EXPECT_EQ(record.at("signed_release"), "1.11");
  }
}

// The line's release is its own load at Start: a file replaced after it was
// chosen runs as the window then shows it, on every unit's record, and the
// firmware and report choices are locked until the line has stopped.
TEST_F(StationWindowTest, TheLineRunsTheFileItsStartLoadedAndLocksItsChoices) {
  const fs::path report = dir / "shift.jsonl";
  auto window = Window({"--virtual-units", "2", "--report", report.string()});
  HexGenOptions options;
  options.size = 12 * 1024;
  options.seed = 22;
  GeneratedHex next;
  std::string error;
  ASSERT_TRUE(GenerateHex(options, next, &error)) << error;
  CSha256 sha;
  sha.Add(next.text.data(), next.text.size());
  const std::string nextSha = sha.HexResult();
  EXPECT_THAT(Text(*window, "facts").toStdString(), Not(HasSubstr(nextSha)));
  std::ofstream(dir / "next.hex", std::ios::binary) << next.text;
  fs::rename(dir / "next.hex", dir / "firmware.hex");

  auto* chooseFile = window->findChild<QPushButton*>("chooseFile");
  auto* chooseReport = window->findChild<QPushButton*>("chooseReport");
  window->findChild<QPushButton*>("start")->click();
  EXPECT_THAT(Text(*window, "facts").toStdString(), HasSubstr(nextSha));
  EXPECT_FALSE(chooseFile->isEnabled());
  EXPECT_FALSE(chooseReport->isEnabled());
  EXPECT_FALSE(window->findChild<QComboBox*>("units")->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "tally").contains("2 flashed"); }, 60000))
      << Text(*window, "tally").toStdString();
  window->findChild<QPushButton*>("stop")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "state") == "Stopped"; }, 20000));
  EXPECT_TRUE(chooseFile->isEnabled());
  EXPECT_TRUE(chooseReport->isEnabled());
  const std::vector<nlohmann::json> records = Records(report);
  ASSERT_EQ(records.size(), 2U);
  for (const nlohmann::json& record : records) EXPECT_EQ(record.at("firmware_sha256"), nextSha);
}

// At every scale the verdict and cause fit their tile, and the keyboard
// alone starts the line.
TEST(StationWindowScale, TilesHoldTheirTextAndTheKeyboardStartsTheLine) {
  // No report file remembered from another test of this process.
  QSettings("Kelvox", "Station").clear();
  const fs::path dir = fs::temp_directory_path() / ("station-scale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  HexGenOptions options;
  options.size = 8 * 1024;
  GeneratedHex hex;
  std::string error;
  ASSERT_TRUE(GenerateHex(options, hex, &error)) << error;
  std::ofstream(dir / "firmware.hex", std::ios::binary) << hex.text;
  const std::string firmware = (dir / "firmware.hex").string();
  const char* arguments[] = {"--virtual-units", "2",          "--virtual-faults",
                             "2=bad-flash",     "--firmware", firmware.c_str()};
  const ParsedStation parsed = ParseStationArguments(arguments);
  ASSERT_EQ(parsed.error, "");
  StationWindow window(parsed.options, KELVOX_FLASH_EXE);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Start has the focus once the file is good, and Enter presses it.
  ASSERT_NE(window.focusWidget(), nullptr);
  EXPECT_EQ(window.focusWidget()->objectName(), "start");
  QTest::keyClick(window.focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(window.Running()) << window.findChild<QLabel*>("state")->text().toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window.findChild<QLabel*>("tally")->text().contains("1 flashed, 1 failed"); }, 30000));
  // The layout follows the texts at its next turns, which a slow build
  // (ThreadSanitizer on two loaded cores) takes its time over.
  const auto held = [&] {
    for (QFrame* tile : window.findChildren<QFrame*>("tile")) {
      for (const char* name : {"verdict", "cause", "port"}) {
        auto* label = tile->findChild<QLabel*>(name);
        if (label->isVisible() && (label->sizeHint().width() > tile->contentsRect().width() ||
                                   label->height() < label->heightForWidth(label->width())))
          return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(QTest::qWaitFor(held, 5000)) << "the tiles still cut their texts";
  for (QFrame* tile : window.findChildren<QFrame*>("tile")) {
    EXPECT_TRUE(tile->findChild<QLabel*>("verdict")->isVisible());
    for (const char* name : {"verdict", "cause", "port"}) {
      auto* label = tile->findChild<QLabel*>(name);
      // A compact tile, on a small screen, leaves its cause to the last failures.
      if (!label->isVisible()) continue;
      EXPECT_LE(label->sizeHint().width(), tile->contentsRect().width()) << name;
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name << " cut short";
    }
  }
  window.StopLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, 20000));
  fs::remove_all(dir);
}

}  // namespace

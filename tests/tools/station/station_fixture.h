#pragma once
// The station window's tests share these: the application under the
// offscreen platform (or KELVOX_TEST_QPA's, to watch them under Xvfb), on a
// screen of KELVOX_TEST_SCREEN's size ("1366x768") when it is given, and a
// window with a fresh firmware file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/signing_policy.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/station/station_window.h"
#include "tools/station/unit_tile.h"

namespace fs = std::filesystem;

namespace station_test {

// The application goes before exit, so Qt is not torn down by static
// destructors; its settings go to a folder of the test's own.
class QtApplication : public testing::Environment {
 public:
  void SetUp() override {
    m_config = fs::temp_directory_path() / ("station-settings-" + std::to_string(::getpid()));
    // Offscreen, unless KELVOX_TEST_QPA names another platform (xcb, to
    // watch the same tests under Xvfb and a window manager).
    QByteArray platform = qgetenv("KELVOX_TEST_QPA");
    if (platform.isEmpty()) platform = "offscreen" + OffscreenScreen();
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_config.string()));
    m_application = std::make_unique<QApplication>(m_argc, m_argv);
  }
  void TearDown() override {
    m_application.reset();
    fs::remove_all(m_config);
  }

 private:
  // The offscreen platform's option for KELVOX_TEST_SCREEN's screen, with
  // a window manager's frame around each window.
  QByteArray OffscreenScreen() {
    const QByteArray screen = qgetenv("KELVOX_TEST_SCREEN");
    const QList<QByteArray> size = screen.split('x');
    if (size.size() != 2) return {};
    fs::create_directories(m_config);
    const fs::path file = m_config / "screen.json";
    std::ofstream(file)
        << R"({"windowFrameMargins": true, "screens": [{"name": "test", "x": 0, "y": 0, "width": )"
        << size[0].toStdString() << R"(, "height": )" << size[1].toStdString()
        << R"(, "logicalDpi": 96, "logicalBaseDpi": 96}]})";
    return ":configfile=" + QByteArray::fromStdString(file.string());
  }

  int m_argc = 1;
  char m_name[16] = "station_tests";
  char* m_argv[2] = {m_name, nullptr};
  fs::path m_config;
  std::unique_ptr<QApplication> m_application;
};
inline const auto* const ENVIRONMENT = testing::AddGlobalTestEnvironment(new QtApplication);

class StationWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("station-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    HexGenOptions options;
    options.size = 16 * 1024;
    options.seed = 21;
    GeneratedHex hex;
    std::string error;
    ASSERT_TRUE(GenerateHex(options, hex, &error)) << error;
    std::ofstream(dir / "firmware.hex", std::ios::binary) << hex.text;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<StationWindow> Window(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--firmware", (dir / "firmware.hex").string()});
    std::vector<const char*> texts;
    texts.reserve(arguments.size());
    for (const std::string& argument : arguments) texts.push_back(argument.c_str());
    ParsedStation parsed = ParseStationArguments(texts);
    EXPECT_EQ(parsed.error, "");
    // A machine with no keys and no policy of its own: the line's options alone.
    const FlashOptions& line = parsed.options.line;
    parsed.options.signing =
        LoadSigningPolicy((dir / "etc").string(), line.trustedKeys, line.requireSignature);
    auto window = std::make_unique<StationWindow>(parsed.options, KELVOX_FLASH_EXE);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  static std::vector<UnitTile*> Tiles(QWidget& window) {
    std::vector<UnitTile*> tiles;
    // The tiles have no meta-object of their own: found by their name.
    for (auto* frame : window.findChildren<QFrame*>("tile")) tiles.push_back(dynamic_cast<UnitTile*>(frame));
    // In their place on the grid: top to bottom, left to right.
    std::sort(tiles.begin(), tiles.end(), [](const UnitTile* a, const UnitTile* b) {
      const QPoint pa = a->mapTo(a->window(), QPoint());
      const QPoint pb = b->mapTo(b->window(), QPoint());
      return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return tiles;
  }

  static QString Text(QWidget& widget, const char* name) { return widget.findChild<QLabel*>(name)->text(); }

  // The next question the window asks is answered with the button whose
  // text is answer, once it shows.
  static void Answer(const QString& answer) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == answer) button->click();
      }
      timer->deleteLater();
    });
    timer->start(20);
  }

  fs::path dir;
};

inline std::vector<nlohmann::json> Records(const fs::path& path) {
  std::vector<nlohmann::json> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

}  // namespace station_test

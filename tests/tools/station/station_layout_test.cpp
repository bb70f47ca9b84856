// The station window on the screen it opens on (KELVOX_TEST_SCREEN, at the
// scale QT_SCALE_FACTOR gives): sixteen units, every tile's verdict, the
// tally and Stop in view, no scroll bar, and the window within the screen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include "tests/tools/station/station_fixture.h"

using namespace station_test;

namespace {

// Whether widget shows whole inside the window, and inside its scroll
// area's visible part when it sits in one.
bool InView(const QWidget& widget, const QScrollArea& scroll) {
  const QRect inWindow(widget.mapTo(widget.window(), QPoint()), widget.size());
  if (!widget.window()->rect().contains(inWindow)) return false;
  if (!scroll.widget()->isAncestorOf(&widget)) return true;
  const QRect inViewport(widget.mapTo(scroll.viewport(), QPoint()), widget.size());
  return scroll.viewport()->rect().contains(inViewport);
}

TEST_F(StationWindowTest, SixteenTilesTheTallyAndStopFitTheScreen) {
  if (qEnvironmentVariableIsEmpty("KELVOX_TEST_SCREEN")) GTEST_SKIP() << "KELVOX_TEST_SCREEN names no screen";
  QSettings("Kelvox", "Station").clear();
  auto window = Window({"--virtual-units", "16", "--virtual-faults", "3=bad-flash,7=bad-flash,12=bad-flash"});
  window->StartLine();
  auto* tally = window->findChild<QLabel*>("tally");
  ASSERT_TRUE(QTest::qWaitFor([&] { return tally->text().contains("13 flashed, 3 failed"); }, 90000))
      << tally->text().toStdString();
  // The layout follows the last texts at its next turn.
  QTest::qWait(200);

  const QRect screen = window->screen()->availableGeometry();
  RecordProperty("window", QStringLiteral("%1x%2 on %3x%4")
                               .arg(window->frameGeometry().width())
                               .arg(window->frameGeometry().height())
                               .arg(screen.width())
                               .arg(screen.height())
                               .toStdString());
  EXPECT_TRUE(screen.contains(window->frameGeometry()))
      << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on "
      << screen.width() << "x" << screen.height();
  auto* scroll = window->findChild<QScrollArea*>("tilesScroll");
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "a scroll bar for 16 tiles";
  const std::vector<UnitTile*> tiles = Tiles(*window);
  ASSERT_EQ(tiles.size(), 16U);
  for (UnitTile* tile : tiles) {
    for (const char* name : {"port", "verdict"}) {
      auto* label = tile->findChild<QLabel*>(name);
      SCOPED_TRACE(Text(*tile, "port").toStdString() + " " + name);
      EXPECT_TRUE(label->isVisible());
      EXPECT_TRUE(InView(*label, *scroll));
      if (!label->wordWrap()) {
        EXPECT_LE(label->sizeHint().width(), tile->contentsRect().width());
      }
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "cut short";
    }
  }
  for (QWidget* shown :
       {static_cast<QWidget*>(tally), static_cast<QWidget*>(window->findChild<QPushButton*>("stop")),
        static_cast<QWidget*>(window->findChild<QListWidget*>("failures"))}) {
    SCOPED_TRACE(shown->objectName().toStdString());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(InView(*shown, *scroll));
  }
  window->StopLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Running(); }, 20000));
}

}  // namespace

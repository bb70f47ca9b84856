// The real Qt window of the updater under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/kelvox_app.h"
#include "app/kelvox_dlg.h"
#include "app/qt_application.h"
#include "app/resource.h"
#include "app/resources.h"
#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "tests/app/qt_window_support.h"
#include "tests/app/updater_harness.h"
#include "ui/qt/qt_host.h"

namespace {

// The application object goes before exit, so Qt is not torn down by static
// destructors. Buttons are pressed with click(): a simulated mouse would
// leave a pointing device behind that outlives the application. The
// application is prepared as the updater's own is.
class QtApplication : public testing::Environment {
 public:
  void SetUp() override {
    // Offscreen, unless KELVOX_TEST_QPA names another platform (xcb, to
    // watch the same tests under Xvfb and a window manager).
    const QByteArray platform = qgetenv("KELVOX_TEST_QPA");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    // The settings the window keeps (the chooser's last folder) go to a
    // test folder, never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    PrepareQtApplication();
    m_application = std::make_unique<QApplication>(m_argc, m_argv);
  }
  void TearDown() override { m_application.reset(); }

 private:
  int m_argc = 1;
  char m_name[16] = "app_qt_tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QApplication> m_application;
};
const testing::Environment* const QT_APPLICATION = testing::AddGlobalTestEnvironment(new QtApplication);

class QtWindow : public testing::Test {};

// Every caption of a window fits its control in the window's font.
void ExpectCaptionsFit(QWidget* window) {
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) {
      continue;
    }
    const QFontMetrics metrics(label->font());
    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
    EXPECT_LE(metrics.height(), label->height()) << label->text().toStdString();
  }
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    const QFontMetrics metrics(button->font());
    const int margin = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    EXPECT_LE(metrics.horizontalAdvance(button->text()) + margin, button->width())
        << button->text().toStdString();
    EXPECT_LE(metrics.height() + margin / 2, button->height()) << button->text().toStdString();
  }
}

TEST_F(QtWindow, ClickOnExecUpdateRunsTheUpdateToTheVerdictAndTheEnd) {
  const FirmwareFile firmware = WriteFirmware("qt.hex", {.size = 4096});
  VirtualUnit unit;
  QtDialogHost host;
  CKelvoxApp app(host, unit, firmware.path);

  bool clicked = false;
  QString verdict;
  QMessageBox::Icon verdictIcon = QMessageBox::NoIcon;
  QTimer poll;
  WhileRunning(poll, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      verdict = box->text();
      verdictIcon = box->icon();
      box->button(QMessageBox::Ok)->click();
      return;
    }
    QWidget* window = UpdaterWindow();
    if (window == nullptr || clicked || !Button(window, IDC_EXEC_UPDATE)->isEnabled()) {
      return;
    }
    // The window as the template has it: fixed size, no minimise or maximise.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    const DialogBaseUnits base = MeasureDialogBaseUnits(DialogFont(UPDATER_TEMPLATE));
    EXPECT_EQ(window->size(), QSize(DialogUnitsToPixelsX(208, base), DialogUnitsToPixelsY(141, base)));
    for (const DialogControl& control : UPDATER_TEMPLATE.controls) {
      const PixelRect r = DialogRectToPixels(control.x, control.y, control.cx, control.cy, base);
      QWidget* widget = window->findChild<QWidget*>(QString::number(control.id));
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->geometry(), QRect(r.x, r.y, r.width, r.height)) << control.id;
    }
    clicked = true;
    Button(window, IDC_EXEC_UPDATE)->click();
    EXPECT_FALSE(Button(window, IDC_EXEC_UPDATE)->isEnabled());
    EXPECT_FALSE(Button(window, IDCANCEL)->isEnabled());
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(clicked);
  EXPECT_EQ(verdict, "Update Success");
  EXPECT_EQ(verdictIcon, QMessageBox::Information);
  EXPECT_EQ(UpdaterWindow(), nullptr) << "the window is gone";
  std::vector<std::uint8_t> flash(BootloaderModel::IMAGE_SIZE);
  unit.Model().ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, flash.data());
  EXPECT_EQ(flash, firmware.hex.image);
}

TEST_F(QtWindow, EveryCaptionFitsItsControlAndF1OpensTheAboutBox) {
  const FirmwareFile firmware = WriteFirmware("fit.hex", {.size = 1024});
  VirtualUnit unit;
  QtDialogHost host;
  CKelvoxDlg dlg(unit, firmware.path);

  bool helpPressed = false;
  bool aboutChecked = false;
  QTimer poll;
  WhileRunning(poll, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->windowTitle() == "About Kelvox Updater") {
      ExpectCaptionsFit(modal);
      aboutChecked = true;
      Button(modal, IDOK)->click();
      return;
    }
    QWidget* window = UpdaterWindow();
    if (window == nullptr || !Button(window, IDC_EXEC_UPDATE)->isEnabled()) {
      return;
    }
    if (!helpPressed) {
      window->activateWindow();
      if (!QTest::qWaitForWindowActive(window)) {
        return;
      }
      helpPressed = true;
      // The About box runs its own loop; the poll must not be inside it,
      // since a timer does not fire again while its own slot runs.
      QTimer::singleShot(0, window, [window] { QTest::keyClick(window, Qt::Key_F1); });
      return;
    }
    if (aboutChecked) {
      ExpectCaptionsFit(window);
      Button(window, IDCANCEL)->click();
    }
  });
  EXPECT_EQ(dlg.DoModal(host), IDCANCEL);
  EXPECT_TRUE(aboutChecked);
}

}  // namespace

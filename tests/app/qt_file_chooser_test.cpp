// The real QFileDialog of the window under the offscreen platform: started
// with no file where none of the fixed name lies, the window offers it; the
// file chosen is flashed, the next chooser opens in its folder, and a
// cancelled one ends the window with its own line and no box.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <filesystem>
#include <optional>
#include <string>

#include "app/kelvox_app.h"
#include "app/resource.h"
#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "tests/app/qt_window_support.h"
#include "tests/app/updater_harness.h"
#include "ui/qt/qt_host.h"

namespace {

// What one run through the chooser showed.
struct ChooserRun {
  QString chooserFolder;  // where the chooser opened
  QString box;
  RunVerdict verdict = RunVerdict::None;
};

// Runs the window from an empty application directory; the chooser takes
// chosen, or is cancelled when there is none. EXEC UPDATE is pressed once
// it is enabled.
ChooserRun RunThroughChooser(IHidPlatform& unit, const std::optional<std::string>& chosen) {
  const std::string empty = testing::TempDir() + "kelvox-no-fixed-file-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(empty);
  QtDialogHost host;
  CKelvoxApp app(host, unit);
  app.UseAppDirectory(empty);
  app.OfferFileChooser();
  ChooserRun run;
  QTimer poll;
  WhileRunning(poll, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
      run.chooserFolder = chooser->directory().absolutePath();
      EXPECT_NE(UpdaterWindow(), nullptr) << "the chooser opens over the window";
      EXPECT_TRUE(chooser->nameFilters().join(' ').contains("*.hex"))
          << chooser->nameFilters().join(' ').toStdString();
      auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (chosen && name != nullptr) {
        // The path typed into the file name field, then Open, as a user
        // does: QFileDialog::accept, reached through QDialog.
        name->setText(QString::fromStdString(*chosen));
        static_cast<QDialog*>(chooser)->accept();
      } else if (!chosen) {
        chooser->reject();
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      run.box = box->text();
      box->button(QMessageBox::Ok)->click();
    } else if (QWidget* window = UpdaterWindow(); window != nullptr && modal == window) {
      if (QPushButton* exec = Button(window, IDC_EXEC_UPDATE); exec->isEnabled()) {
        exec->click();
      }
    }
  });
  app.InitInstance();
  run.verdict = app.GetVerdict();
  return run;
}

TEST(QtFileChooser, TheChosenFileIsFlashedAndTheNextChooserOpensInItsFolder) {
  QSettings().clear();
  const FirmwareFile firmware = WriteFirmware("qt-chosen.hex", {.size = 4096, .seed = 8});
  VirtualUnit unit;
  const ChooserRun first = RunThroughChooser(unit, firmware.path);
  EXPECT_EQ(first.chooserFolder, QDir::homePath()) << "with no folder remembered, the chooser opens at home";
  EXPECT_EQ(first.box, "Update Success");
  EXPECT_EQ(first.verdict, RunVerdict::Updated);
  std::vector<std::uint8_t> flash(BootloaderModel::IMAGE_SIZE);
  unit.Model().ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, flash.data());
  EXPECT_EQ(flash, firmware.hex.image);

  VirtualUnit second;
  const ChooserRun cancelled = RunThroughChooser(second, std::nullopt);
  EXPECT_EQ(cancelled.chooserFolder,
            QString::fromStdString(std::filesystem::path(firmware.path).parent_path().string()));
  EXPECT_EQ(cancelled.box, "") << "a cancelled chooser ends the window without a box";
  EXPECT_EQ(cancelled.verdict, RunVerdict::Cancelled);
  EXPECT_EQ(second.Model().WritePacketsProgrammed(), 0);
}

}  // namespace

// The real Qt window as a technician works it: what its boxes say, the
// keyboard, where it opens and how it looks at the screen's scale, and that
// no window outlives the run. The suite also runs at the scales 1.5 and 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/kelvox_app.h"
#include "app/kelvox_dlg.h"
#include "app/resource.h"
#include "app/resources.h"
#include "tests/app/qt_window_support.h"
#include "tests/app/updater_harness.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_message_box.h"

using testing::AllOf;
using testing::HasSubstr;
using testing::Matcher;
using testing::MatchesRegex;
using testing::StartsWith;

namespace {

// What one error box showed.
struct SeenBox {
  QString text;
  QString detail;
  int width = 0;
  int captionWidth = 0;
  // The detail's paragraphs that the box wrapped although they are short.
  QStringList wrapped;
  qreal iconPixelRatio = 0;
  QSize iconSize;  // device-independent
  int iconMetric = 0;
  qreal screenPixelRatio = 0;
};

// The detail's paragraphs no longer than BOX_DETAIL_LINE_CHARS that do not
// fit the width of the label that shows them: Qt would wrap them, breaking
// a command or an id across lines.
QStringList WrappedShortParagraphs(const QMessageBox& box) {
  QStringList wrapped;
  const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  if (label == nullptr) {
    return wrapped;
  }
  const QFontMetrics metrics(label->font());
  for (const QString& paragraph : label->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const int advance = metrics.horizontalAdvance(paragraph);
    if (advance <= BOX_DETAIL_LINE_CHARS * metrics.averageCharWidth() &&
        advance > label->contentsRect().width()) {
      wrapped << paragraph;
    }
  }
  return wrapped;
}

struct BoxCase {
  const char* name;
  std::function<std::unique_ptr<IHidPlatform>()> unit;
  bool fileMissing;
  const char* text;
  Matcher<const std::string&> detail;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.name;
}

class QtErrorBox : public testing::TestWithParam<BoxCase> {};

// The box's main line is the written text; the cause and the hint stand
// beneath it, and the box is wide enough for its caption.
TEST_P(QtErrorBox, ShowsTheWrittenTextWithTheCauseBeneath) {
  const BoxCase& c = GetParam();
  const FirmwareFile firmware = WriteFirmware("box.hex", {.size = 1024});
  const std::unique_ptr<IHidPlatform> unit = c.unit();
  QtDialogHost host;
  CKelvoxDlg dlg(*unit, c.fileMissing ? MissingFirmwarePath() : firmware.path);
  std::optional<SeenBox> seen;
  QTimer poll;
  WhileRunning(poll, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen.emplace();
      seen->text = box->text();
      seen->detail = box->informativeText();
      seen->width = box->width();
      seen->captionWidth = CaptionWidth(box->windowTitle());
      seen->wrapped = WrappedShortParagraphs(*box);
      if (const auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
        const QPixmap pixmap = icon->pixmap();
        seen->iconPixelRatio = pixmap.devicePixelRatio();
        seen->iconSize = pixmap.deviceIndependentSize().toSize();
      }
      seen->iconMetric = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
      seen->screenPixelRatio = box->devicePixelRatio();
      box->button(QMessageBox::Ok)->click();
    }
  });
  EXPECT_EQ(dlg.DoModal(host), IDCANCEL);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->text, c.text);
  EXPECT_THAT(seen->detail.toStdString(), c.detail);
  EXPECT_GE(seen->width, seen->captionWidth) << "the caption is cut";
  EXPECT_TRUE(seen->wrapped.isEmpty()) << seen->wrapped.join(QLatin1Char('|')).toStdString();
  // The icon is painted at the screen's pixels, not scaled up.
  EXPECT_EQ(seen->iconPixelRatio, seen->screenPixelRatio);
  EXPECT_EQ(seen->iconSize, QSize(seen->iconMetric, seen->iconMetric));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtErrorBox,
    testing::Values(
        BoxCase{"NoUnit",
                [] {
                  VirtualUnitOptions options;
                  options.vendorId = 0x1234;
                  return std::make_unique<VirtualUnit>(options);
                },
                false, "Device opened failed",
                // A blank line between the cause and the hint.
                AllOf(StartsWith("No unit present (USB 1209:4B58)\n\nConnect"), HasSubstr("bootloader"))},
        BoxCase{"UnitNotOpenable", [] { return std::make_unique<LockedUnit>(); }, false,
                "Device opened failed",
                AllOf(StartsWith("Unit found but could not be opened: "), HasSubstr("Permission denied\n"),
                      HasSubstr("udev rule 60-kelvox.rules"), HasSubstr("plug it in again"))},
        // Nothing is sent to a unit another process is updating.
        BoxCase{"UnitBusy", [] { return std::make_unique<HeldUnit>(); }, false, "Device opened failed",
                MatchesRegex("the unit on /.*/hidraw9 is being updated by process [0-9]+\n\n"
                             "Let that update end, then start again\\.")},
        BoxCase{
            "MissingFile", [] { return std::make_unique<VirtualUnit>(); }, true, "Hex file loading failed",
            AllOf(StartsWith("cannot open "), HasSubstr("Kelvox_Ver110_Main.hex: No such file"),
                  HasSubstr(": No such file or directory\n\nOpen the firmware file with Kelvox Updater"))}),
    [](const testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

// The verdict comes while the About box is open over the window: once it is
// acknowledged, every window is gone and the run returns.
TEST(QtWindowEnd, NoWindowOutlivesTheRunWhenTheAboutBoxIsOpenAtTheVerdict) {
  const FirmwareFile firmware = WriteFirmware("about-open.hex", {.size = 8 * 1024});
  VirtualUnitOptions options;
  options.faults.programTimePerPacket = std::chrono::milliseconds(20);
  VirtualUnit unit(options);
  QtDialogHost host;
  CKelvoxApp app(host, unit, firmware.path);

  enum class Step { Ready, Running, AboutOpen, Acknowledged } step = Step::Ready;
  bool aboutLeftOpen = false;
  QString verdict;
  QTimer poll;
  WhileRunning(poll, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      verdict = box->text();
      step = Step::Acknowledged;
      box->button(QMessageBox::Ok)->click();
      return;
    }
    QWidget* about = VisibleWindow("About Kelvox Updater");
    if (step == Step::Acknowledged && about != nullptr) {
      // Left behind: note it and close it, or the test would never end.
      aboutLeftOpen = true;
      Button(about, IDOK)->click();
      return;
    }
    QWidget* window = UpdaterWindow();
    if (window == nullptr) {
      return;
    }
    if (step == Step::Ready && Button(window, IDC_EXEC_UPDATE)->isEnabled()) {
      step = Step::Running;
      Button(window, IDC_EXEC_UPDATE)->click();
    } else if (step == Step::Running && Activate(window)) {
      step = Step::AboutOpen;
      QTimer::singleShot(0, window, [window] { QTest::keyClick(window, Qt::Key_F1); });
    }
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(verdict, "Update Success");
  EXPECT_FALSE(aboutLeftOpen) << "the About box outlived the run";
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(widget->isVisible()) << widget->windowTitle().toStdString();
  }
}

struct EnterCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

void PrintTo(const EnterCase& c, std::ostream* os) {
  *os << c.name;
}

class QtWindowKeyboard : public testing::TestWithParam<EnterCase> {};

// EXEC UPDATE takes the focus once the unit has answered, and Enter presses
// it: the whole update runs from the keyboard.
TEST_P(QtWindowKeyboard, EnterPressesTheFocusedButton) {
  const EnterCase& c = GetParam();
  const FirmwareFile firmware = WriteFirmware("enter.hex", {.size = 2048});
  VirtualUnit unit;
  QtDialogHost host;
  CKelvoxDlg dlg(unit, firmware.path);
  bool pressed = false;
  // The control with the focus once the unit has answered, by its id.
  std::optional<QString> focusAtReady;
  QString verdict;
  QTimer poll;
  WhileRunning(poll, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      verdict = box->text();
      QTest::keyClick(box, c.key, c.modifiers);
      return;
    }
    QWidget* window = UpdaterWindow();
    if (window == nullptr || pressed || !Button(window, IDC_EXEC_UPDATE)->isEnabled()) {
      return;
    }
    pressed = true;
    focusAtReady = window->focusWidget() != nullptr ? window->focusWidget()->objectName() : QString();
    QTest::keyClick(window->focusWidget(), c.key, c.modifiers);
    EXPECT_FALSE(Button(window, IDC_EXEC_UPDATE)->isEnabled()) << "Enter did not press EXEC UPDATE";
  });
  EXPECT_EQ(dlg.DoModal(host), IDCANCEL);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(verdict, "Update Success");
  EXPECT_EQ(focusAtReady, QString::number(IDC_EXEC_UPDATE)) << "EXEC UPDATE did not take the focus";
}

INSTANTIATE_TEST_SUITE_P(Keys, QtWindowKeyboard,
                         testing::Values(EnterCase{"Return", Qt::Key_Return, Qt::NoModifier},
                                         EnterCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const testing::TestParamInfo<EnterCase>& info) { return info.param.name; });

// A control drawn with the focus looks different from the same control
// without it, for each control that can take the focus.
TEST(QtWindowFocus, TheFocusedControlShowsItsFocus) {
  const FirmwareFile firmware = WriteFirmware("focus.hex", {.size = 1024});
  VirtualUnit unit;
  QtDialogHost host;
  CKelvoxDlg dlg(unit, firmware.path);
  // A steady caret, so that a picture shows it whenever it is there.
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  bool checked = false;
  QTimer poll;
  WhileRunning(poll, [&] {
    QWidget* window = UpdaterWindow();
    if (window == nullptr || checked || !Button(window, IDC_EXEC_UPDATE)->isEnabled()) {
      return;
    }
    if (!Activate(window)) {
      return;
    }
    checked = true;
    auto* log = window->findChild<QPlainTextEdit*>();
    QWidget* controls[] = {log, Button(window, IDC_EXEC_UPDATE), Button(window, IDCANCEL)};
    for (QWidget* control : controls) {
      ASSERT_NE(control, nullptr);
      QWidget* other = control == log ? static_cast<QWidget*>(Button(window, IDCANCEL)) : log;
      control->setFocus(Qt::OtherFocusReason);
      const QImage focused = control->grab().toImage();
      other->setFocus(Qt::OtherFocusReason);
      const QImage unfocused = control->grab().toImage();
      const std::string name = control == log ? "the log" : control->objectName().toStdString();
      EXPECT_NE(focused, unfocused) << name << " shows no focus";
    }
    Button(window, IDCANCEL)->click();
  });
  EXPECT_EQ(dlg.DoModal(host), IDCANCEL);
  QApplication::setCursorFlashTime(flashTime);
  EXPECT_TRUE(checked);
}

// Pixels of the grabbed window along one edge of a rectangle given in the
// window's own coordinates: does some pixel within a line's width of the edge
// differ from both the window's background and the edit's base?
bool EdgeShows(const QImage& image, qreal scale, const QRect& r, int edge, QRgb background, QRgb base) {
  const int band = static_cast<int>(scale + 1);
  // The edge's middle, on a whole pixel of the window's own coordinates.
  const QPoint middle(r.left() + r.width() / 2, r.top() + r.height() / 2);
  const int midX = static_cast<int>(middle.x() * scale);
  const int midY = static_cast<int>(middle.y() * scale);
  for (int d = -band; d <= band; ++d) {
    QPoint at;
    switch (edge) {
      case 0:
        at = {midX, static_cast<int>(r.top() * scale) + d};
        break;
      case 1:
        at = {midX, static_cast<int>((r.bottom() + 1) * scale) + d};
        break;
      case 2:
        at = {static_cast<int>(r.left() * scale) + d, midY};
        break;
      default:
        at = {static_cast<int>((r.right() + 1) * scale) + d, midY};
        break;
    }
    if (!image.rect().contains(at)) {
      continue;
    }
    const QRgb pixel = image.pixel(at);
    if (pixel != background && pixel != base) {
      return true;
    }
  }
  return false;
}

// At any scale: the window opens in the middle of its screen, the log's
// border keeps all four edges, and the About picture is drawn at the
// screen's own pixels.
TEST(QtWindowScale, OpensCentredWithTheLogsBorderWholeAndASharpAboutPicture) {
  const FirmwareFile firmware = WriteFirmware("scale.hex", {.size = 1024});
  VirtualUnit unit;
  QtDialogHost host;
  CKelvoxDlg dlg(unit, firmware.path);
  bool windowChecked = false;
  bool aboutChecked = false;
  QTimer poll;
  WhileRunning(poll, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->windowTitle() == "About Kelvox Updater") {
      for (QLabel* label : modal->findChildren<QLabel*>()) {
        const QPixmap picture = label->pixmap();
        if (picture.isNull()) {
          continue;
        }
        aboutChecked = true;
        const qreal scale = modal->devicePixelRatioF();
        EXPECT_EQ(picture.devicePixelRatio(), scale);
        const QSize logical = picture.deviceIndependentSize().toSize();
        EXPECT_EQ(picture.size(), logical * scale) << "the picture is enlarged, not drawn at this scale";
      }
      Button(modal, IDOK)->click();
      return;
    }
    QWidget* window = UpdaterWindow();
    if (window == nullptr || !Button(window, IDC_EXEC_UPDATE)->isEnabled()) {
      return;
    }
    if (!windowChecked && Activate(window)) {
      windowChecked = true;
      const QRect screen = window->screen()->availableGeometry();
      // Halves round; a pixel either way is the middle.
      const QPoint offset = window->geometry().center() - screen.center();
      EXPECT_LE(std::abs(offset.x()), 1) << "not centred on its screen: " << offset.x() << ", " << offset.y();
      EXPECT_LE(std::abs(offset.y()), 1) << "not centred on its screen: " << offset.x() << ", " << offset.y();

      const qreal scale = window->devicePixelRatioF();
      const QImage image = window->grab().toImage();
      const QRgb background = window->palette().color(QPalette::Window).rgb();
      const QRgb base = window->findChild<QPlainTextEdit*>()->palette().color(QPalette::Base).rgb();
      const QRect log = window->findChild<QWidget*>(QString::number(IDC_LOG))->geometry();
      const char* edges[] = {"top", "bottom", "left", "right"};
      for (int edge = 0; edge < 4; ++edge) {
        EXPECT_TRUE(EdgeShows(image, scale, log, edge, background, base))
            << "the log's " << edges[edge] << " edge is lost at the scale " << scale;
      }
      QTimer::singleShot(0, window, [window] { QTest::keyClick(window, Qt::Key_F1); });
      return;
    }
    if (windowChecked && aboutChecked) {
      Button(window, IDCANCEL)->click();
    }
  });
  EXPECT_EQ(dlg.DoModal(host), IDCANCEL);
  EXPECT_TRUE(windowChecked);
  EXPECT_TRUE(aboutChecked);
}

// The desktop entry Qt names is the one built, and it ties the windows'
// X11 class to itself; the About box names the executable as built.
TEST(QtDesktop, TheWindowsNameTheirDesktopEntryAndTheAboutBoxTheExecutable) {
  const QString entryPath =
      QString::fromUtf8(KELVOX_PACKAGING_DIR) + "/" + QGuiApplication::desktopFileName() + ".desktop";
  QFile entry(entryPath);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text)) << entryPath.toStdString();
  const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
  EXPECT_TRUE(lines.contains("StartupWMClass=" + QCoreApplication::applicationName()))
      << "the windows' class is " << QCoreApplication::applicationName().toStdString();

  const QString executable = QFileInfo(QString::fromUtf8(KELVOX_GUI_EXECUTABLE)).fileName();
  bool named = false;
  for (const DialogControl& control : ABOUT_TEMPLATE.controls) {
    const QString text =
        QString::fromLatin1(control.text.data(), static_cast<qsizetype>(control.text.size()));
    named = named || text.endsWith(", " + executable);
    EXPECT_FALSE(text.contains(".exe")) << text.toStdString();
  }
  EXPECT_TRUE(named) << "the About box does not name " << executable.toStdString();
}

// A usage error ends the executable at once, before any window, with the
// usage status, a message that says what was wrong and where the usage is.
TEST(QtDesktop, TheExecutableRefusesBadArgumentsPlainly) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"a.hex b.hex", "Kelvox_Updater_Ver110: one firmware file at most; unexpected 'b.hex'"},
      {"--firmware a.hex", "Kelvox_Updater_Ver110: unknown option --firmware"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string err = testing::TempDir() + "kelvox-window-usage.txt";
    const int status = std::system((std::string("QT_QPA_PLATFORM=offscreen '") + KELVOX_GUI_EXECUTABLE +
                                    "' " + c.arguments + " 2>'" + err + "'")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 64);
    QFile text(QString::fromStdString(err));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(text.readAll());
    EXPECT_TRUE(said.startsWith(c.message)) << said.toStdString();
    EXPECT_TRUE(said.contains("Try 'Kelvox_Updater_Ver110 --help'")) << said.toStdString();
  }
}

}  // namespace

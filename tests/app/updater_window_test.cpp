// The updater window between start-up and the run: the version answer, stray
// messages, the About entry, the application object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>

#include "app/app_directory.h"
#include "app/kelvox_app.h"
#include "app/kelvox_dlg.h"
#include "app/resource.h"
#include "app/version_info.h"
#include "emulator/bootloader_model.h"
#include "emulator/virtual_unit.h"
#include "tests/app/updater_harness.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Counts lines that are equal as a whole; a line that merely contains the text does not count.
long Occurrences(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// Delivers posted messages until EXEC UPDATE is enabled.
bool WaitUntilReady(HeadlessWindow& window) {
  // A limit in real time, so that a window that never becomes ready fails the test and does not
  // hang it.
  const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
  while (!window.Control(IDC_EXEC_UPDATE).enabled) {
    // A window that has ended, after a failed start for instance, will not enable the button any
    // more, so waiting on would be pointless.
    if (window.IsEnded() || std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // Waits in short slices, so the end of the window and the deadline are looked at again even
    // when no message comes.
    window.WaitPosted(std::chrono::milliseconds(50));
  }
  return true;
}

// The two version bytes as the unit sends them, and the line expected for them. The window shows
// them as signed numbers: 0xFF becomes -1, 0x80 becomes -128, and 0x7F stays 127.
struct VersionCase {
  std::uint8_t major;
  std::uint8_t minor;
  const char* line;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.line;
}

class UpdaterReady : public testing::TestWithParam<VersionCase> {};

// The version answer enables EXEC UPDATE; messages for no command change
// nothing; CANCEL then ends the window.
TEST_P(UpdaterReady, ShowsTheVersionAndIgnoresStrayMessages) {
  const VersionCase& c = GetParam();
  const FirmwareFile firmware = WriteFirmware("ready.hex", {.size = 1024});
  VirtualUnitOptions options;
  options.faults.versionMajor = c.major;
  options.faults.versionMinor = c.minor;
  VirtualUnit unit(options);
  UpdaterHarness harness;
  // Leaves the button to the driver below; otherwise the harness would start the update as soon as
  // the version came.
  harness.pressExec = false;
  harness.drive = [](HeadlessWindow& window) {
    ASSERT_TRUE(WaitUntilReady(window));
    const std::string logBefore = window.Control(IDC_LOG).text;
    const std::uint8_t payload[2] = {0x34, 0x12};
    for (const auto& [message, wParam] :
         {std::pair{WM_BOOT_RESPONSE, 0}, std::pair{WM_BOOT_RESPONSE, 7}, std::pair{WM_BOOT_NO_RESPONSE, 0},
          std::pair{WM_BOOT_NO_RESPONSE, 5}}) {
      ASSERT_TRUE(PostMessage(window.Handle(), message, wParam, payload, sizeof payload));
      // Delivery is demanded, so an unchanged log means that the window ignored the message and
      // not that it never arrived.
      ASSERT_TRUE(window.DeliverPosted());
      EXPECT_EQ(window.Control(IDC_LOG).text, logBefore) << message << " " << wParam;
      EXPECT_TRUE(window.Boxes().empty());
      EXPECT_TRUE(window.Control(IDC_EXEC_UPDATE).enabled);
      EXPECT_FALSE(window.IsEnded());
    }
    EXPECT_EQ(window.TimerPeriod(TIMER_STATUS), std::optional<unsigned>(300));
    // Answered: the bar shows all 30 tries.
    ASSERT_TRUE(window.Tick(TIMER_STATUS));
    EXPECT_EQ(window.Control(IDC_PROGRESS).rangeUpper, 30);
    EXPECT_EQ(window.Control(IDC_PROGRESS).position, 30);
    ASSERT_TRUE(window.Click(IDCANCEL));
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  // Still the last line, so neither the stray messages nor CANCEL added anything to the log.
  EXPECT_EQ(record.lines.back(), c.line);
  EXPECT_EQ(record.result, IDCANCEL);
  EXPECT_EQ(record.verdict, RunVerdict::Cancelled);
  EXPECT_TRUE(record.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, UpdaterReady,
                         testing::Values(VersionCase{1, 10, "Bootloader Firmware Version: 1.10"},
                                         VersionCase{0x02, 0xFF, "Bootloader Firmware Version: 2.-1"},
                                         VersionCase{0x80, 0x7F, "Bootloader Firmware Version: -128.127"}));

TEST(UpdaterWindow, SecondVersionAnswerIsNotLoggedAgain) {
  const FirmwareFile firmware = WriteFirmware("again.hex", {.size = 1024});
  VirtualUnitOptions options;
  options.faults.answerTwice = true;
  VirtualUnit unit(options);
  UpdaterHarness harness;
  harness.pressExec = false;
  harness.drive = [&unit](HeadlessWindow& window) {
    ASSERT_TRUE(WaitUntilReady(window));
    // Until the unit has sent its second copy, and the window has seen it.
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    // Starts as true so that the loop waits at least once before its condition can end it.
    bool queued = true;
    while (queued && std::chrono::steady_clock::now() < deadline) {
      window.WaitPosted(std::chrono::milliseconds(50));
      // While the model still has an answer due, the second copy has not gone out.
      unit.Inspect([&queued](const BootloaderModel& model) { queued = model.NextAnswerDue().has_value(); });
    }
    // An answer that has left the unit still has to pass through the link to the window's queue,
    // so some more time is allowed before the last delivery.
    window.WaitPosted(std::chrono::milliseconds(200));
    window.DeliverPosted();
    EXPECT_TRUE(window.Control(IDC_EXEC_UPDATE).enabled);
    window.Click(IDCANCEL);
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  EXPECT_EQ(Occurrences(record.lines, "Device connected successfully"), 1);
  EXPECT_EQ(Occurrences(record.lines, "Bootloader Firmware Version: 1.10"), 1);
}

TEST(UpdaterWindow, ExecUpdateDisablesBothButtonsAtOnce) {
  const FirmwareFile firmware = WriteFirmware("press.hex", {.size = 1024});
  VirtualUnitOptions options;
  // Keeps the erase going for a while, so the checks after the press are made during the run.
  options.faults.eraseTime = std::chrono::milliseconds(200);
  VirtualUnit unit(options);
  UpdaterHarness harness;
  harness.pressExec = false;
  harness.drive = [](HeadlessWindow& window) {
    ASSERT_TRUE(WaitUntilReady(window));
    // Clicked directly, not posted, so the buttons can be checked as soon as the handler returns.
    ASSERT_TRUE(window.Click(IDC_EXEC_UPDATE));
    EXPECT_FALSE(window.Control(IDC_EXEC_UPDATE).enabled);
    EXPECT_FALSE(window.Control(IDCANCEL).enabled);
    // Neither a second press, CANCEL nor the close box reaches the window.
    EXPECT_FALSE(window.Click(IDC_EXEC_UPDATE));
    EXPECT_FALSE(window.Click(IDCANCEL));
    EXPECT_FALSE(window.Close());
    // A second refusal on purpose: the count after the run shows that the reason is logged once.
    EXPECT_FALSE(window.Close());
    // A late version answer is neither logged nor offers a second run.
    const std::uint8_t version[2] = {1, 10};
    ASSERT_TRUE(PostMessage(window.Handle(), WM_BOOT_RESPONSE, BOOTCMD_VERSION, version, sizeof version));
    ASSERT_TRUE(window.DeliverPosted());
    EXPECT_FALSE(window.Control(IDC_EXEC_UPDATE).enabled);
    // The run has to reach its end in spite of the refused clicks and the late answer.
    EXPECT_TRUE(window.RunUntilEnded(RUN_LIMIT));
  };
  const UpdaterRecord record = harness.Run(unit, firmware.path);
  // One erase line means that the second press did not start a second run.
  EXPECT_EQ(Occurrences(record.lines, "Erace Flash..."), 1);
  EXPECT_EQ(Occurrences(record.lines, "Bootloader Firmware Version: 1.10"), 1);
  // The refused close says why, once however often it is tried.
  EXPECT_EQ(Occurrences(record.lines, CLOSE_REFUSED_LINE), 1);
  ASSERT_EQ(record.boxes.size(), 1u);
  EXPECT_EQ(record.boxes[0].text, "Update Success");
}

struct MenuCase {
  const char* name;
  // Returns whether the window took the action. The test expects true in all cases, including the
  // one that opens no About box.
  std::function<bool(HeadlessWindow&)> act;
  bool opensAbout;
};

void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterAboutEntry : public testing::TestWithParam<MenuCase> {};

// Uses the dialog directly and not the harness, because the driver has to deal with two windows.
TEST_P(UpdaterAboutEntry, OpensTheAboutBoxOverTheWindow) {
  const MenuCase& c = GetParam();
  const FirmwareFile firmware = WriteFirmware("about.hex", {.size = 1024});
  VirtualUnit unit;
  HeadlessHost host;
  std::vector<std::string> aboutTexts;
  bool aboutOwned = false;
  host.Hooks().drive = [&](HeadlessWindow& window) {
    // The About box runs on the same host and so comes through this same driver while c.act is
    // still at work on the main window. Having an owner is what tells it apart.
    if (window.Owner() != nullptr) {  // the About box
      aboutOwned = window.Owner()->Template().id == IDD_UPDATER;
      for (const DialogControl& control : window.Template().controls) {
        aboutTexts.emplace_back(control.text);
      }
      EXPECT_EQ(window.Template().caption, "About Kelvox Updater");
      // Ends the About box; without it, c.act below would not get its window back.
      window.Click(IDOK);
      return;
    }
    ASSERT_THAT(window.Menu(),
                ElementsAre(testing::Field(&MenuEntry::flags, MF_SEPARATOR),
                            testing::AllOf(testing::Field(&MenuEntry::id, IDM_ABOUT),
                                           testing::Field(&MenuEntry::text, "&About Kelvox Updater..."))));
    EXPECT_NE(window.Icon(true), nullptr);
    EXPECT_EQ(window.Icon(true), window.Icon(false));
    // Comes back after the About box has closed, so the texts have been gathered by then.
    EXPECT_TRUE(c.act(window));
    EXPECT_FALSE(window.IsEnded()) << "the window goes on after the About box";
    window.Click(IDCANCEL);
  };
  CKelvoxDlg dlg(unit, firmware.path);
  EXPECT_EQ(dlg.DoModal(host), IDCANCEL);
  EXPECT_EQ(aboutOwned, c.opensAbout);
  if (c.opensAbout) {
    const VersionInfo& v = KELVOX_VERSION_INFO;
    EXPECT_THAT(aboutTexts, Contains(std::string("Kelvox Updater Version ") + v.productVersionText));
    EXPECT_THAT(aboutTexts, Contains(v.legalCopyright));
    // The executable under the name it is installed by.
    EXPECT_THAT(aboutTexts,
                Contains(testing::AllOf(HasSubstr("1.0.0.1"), testing::EndsWith(KELVOX_EXECUTABLE_NAME))));
  } else {
    // The driver's first branch was not entered, so no second window was opened.
    EXPECT_TRUE(aboutTexts.empty());
  }
}

// LowBitsSet sends IDM_ABOUT with its low four bits filled in. Windows keeps those bits of a
// system command for itself, so the window has to mask them before it compares.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterAboutEntry,
    testing::Values(MenuCase{"F1", [](HeadlessWindow& w) { return w.Help(); }, true},
                    MenuCase{"MenuEntry", [](HeadlessWindow& w) { return w.SysCommand(IDM_ABOUT); }, true},
                    MenuCase{"LowBitsSet", [](HeadlessWindow& w) { return w.SysCommand(IDM_ABOUT | 0x000F); },
                             true},
                    MenuCase{"OtherCommand", [](HeadlessWindow& w) { return w.SysCommand(0xF060); }, false}),
    [](const testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

TEST(UpdaterApplication, RunsTheWindowOnceWithTheFirmwareBesideTheExecutable) {
  char exe[PATH_MAX] = {};
  // readlink adds no terminating zero. The array starts zeroed and its last byte is held back, so
  // the path ends properly.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string path = exe;
  // The slash is kept: "/a/app" gives "/a/". File names can then be appended directly.
  EXPECT_EQ(ExecutableDirectory(), path.substr(0, path.rfind('/') + 1));

  VirtualUnit unit;
  HeadlessHost host;
  std::string firstLines;
  host.Hooks().drive = [&](HeadlessWindow& window) {
    // Copied while the window is open, as the log belongs to it.
    firstLines = window.Control(IDC_LOG).text;
    window.Click(IDCANCEL);
  };
  const FirmwareFile firmware = WriteFirmware("app.hex", {.size = 1024});
  CKelvoxApp app(host, unit, firmware.path);
  // InitInstance returns false although the window ran as it should; the outcome is told by
  // GetVerdict.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.GetVerdict(), RunVerdict::Cancelled) << "the window's verdict is handed over";
  EXPECT_EQ(std::string(app.GetAppDirectory()), ExecutableDirectory());
  // Searching backwards from position 0 can match at the start alone, so this asks whether the log
  // begins with these two lines.
  EXPECT_EQ(firstLines.rfind("Loading Hex file...\r\nHex file loaded successfully\r\n", 0), 0u);
}

// The desktop front ends offer the chooser only where no file was given and
// none of the fixed name lies beside the executable.
TEST(UpdaterApplication, OffersTheFileChooserOnlyWhenNoFileIsGivenOrBesideTheExecutable) {
  const FirmwareFile given = WriteFirmware("given.hex", {.size = 1024});
  const std::string withFile = testing::TempDir() + "kelvox-app-dir-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(withFile);
  std::filesystem::copy_file(given.path, withFile + "Kelvox_Ver110_Main.hex",
                             std::filesystem::copy_options::overwrite_existing);
  // Lies inside the folder that has the file, so the case also shows that a file one level up is
  // not taken.
  const std::string withoutFile = withFile + "empty/";
  std::filesystem::create_directories(withoutFile);
  struct Case {
    std::optional<std::string> argument;
    std::string appDirectory;
    bool chooserShown;
  };
  // No argument and no file offers the chooser; a file beside the executable or a file given as
  // argument is each enough to prevent it.
  for (const Case& c : {Case{std::nullopt, withoutFile, true}, Case{std::nullopt, withFile, false},
                        Case{given.path, withoutFile, false}}) {
    VirtualUnit unit;
    HeadlessHost host;
    host.Hooks().drive = [](HeadlessWindow& window) {
      window.Tick(TIMER_STATUS);
      window.Click(IDCANCEL);
    };
    int choosers = 0;
    host.Hooks().chooseFile = [&](HeadlessWindow&, const FileChooserRequest&) {
      ++choosers;
      // Answers as a cancelled chooser; the test is about whether it was shown, not about what
      // follows.
      return std::optional<std::string>();
    };
    CKelvoxApp app(host, unit, c.argument);
    // Both settings have to be made before InitInstance, which runs the window to its end.
    app.UseAppDirectory(c.appDirectory);
    app.OfferFileChooser();
    app.InitInstance();
    EXPECT_EQ(choosers, c.chooserShown ? 1 : 0) << c.appDirectory << " " << c.argument.value_or("(none)");
  }
}

}  // namespace

// The headless host's drivers with a small dialog of their own.
#include "ui/headless/headless_host.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace {

constexpr int IDC_GO = 10;
constexpr int IDC_TEXT = 11;
constexpr unsigned TIMER_TICK = 7;
constexpr std::uint32_t WM_PING = WM_USER + 5;

// Must stand before TEMPLATE, which is built from it: these variables are initialised in the order
// they are written.
const std::array CONTROLS{
    DialogControl{IDC_TEXT, ControlKind::Edit, "", 0, 0, 50, 20},
    DialogControl{IDC_GO, ControlKind::PushButton, "Go", 0, 30, 50, 14},
    DialogControl{IDCANCEL, ControlKind::PushButton, "Cancel", 60, 30, 50, 14},
};
const DialogTemplate TEMPLATE{1, "Probe", 0, 0, 120, 50, "DejaVu Sans", 8, true, CONTROLS};

// Logs each tick and ping; GO starts a worker that pings three times; the
// third ping disables CANCEL and ends the window with a box.
class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(TEMPLATE) {}
  // A std::thread destroyed while joinable ends the program, so a worker that was started is
  // joined first. Where GO was never pressed there is nothing to join.
  ~ProbeDialog() override {
    if (m_worker.joinable()) {
      m_worker.join();
    }
  }

  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(TIMER_TICK, 20);
    m_handle = GetSafeHwnd();
    return true;
  }
  void OnTimer(unsigned id) override {
    if (id == TIMER_TICK) {
      ++ticks;
    }
  }
  void OnCommand(int id) override {
    if (id == IDC_GO) {
      // A second press would assign to m_worker while it is still joinable, which ends the
      // program.
      GetDlgItem(IDC_GO)->EnableWindow(false);
      // The worker gets a copy of the handle and not the dialog, so it touches no member from its
      // own thread; all it does to the window goes through PostMessage.
      m_worker = std::thread([handle = m_handle] {
        for (std::uint8_t i = 1; i <= 3; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          PostMessage(handle, WM_PING, i, &i, 1);
        }
      });
    } else {
      CDialog::OnCommand(id);
    }
  }
  std::intptr_t OnPostedMessage(const PostedMessage& message) override {
    if (message.message != WM_PING) {
      return 0;
    }
    // The text grows and is set whole each time, yet the textAppended hook reports just the new
    // part: when it becomes "ping 1;ping 2;" the hook gets "ping 2;".
    m_text += "ping " + std::to_string(message.payload[0]) + ";";
    GetDlgItem(IDC_TEXT)->SetWindowText(m_text);
    if (message.wParam == 3) {
      // Has to come before the box: the test's messageBox hook tries to close the window and
      // expects a refusal because CANCEL is disabled.
      GetDlgItem(IDCANCEL)->EnableWindow(false);
      MessageBox("done", "Probe", MB_OK | MB_ICONINFORMATION);
      EndDialog(IDOK);
    }
    return 1;
  }

  int ticks = 0;

 private:
  WindowHandle m_handle;
  std::string m_text;
  std::thread m_worker;
};

// DoModal calls the drive hook, which presses GO and runs the window in real time until the third
// ping ends it. The 30 seconds are only a limit; the worker's three sleeps add up to about 90 ms.
TEST(HeadlessHost, RealTimeDriverTicksDeliversPostsAndReportsEachChange) {
  HeadlessHost host;
  std::vector<std::string> appended;
  std::vector<std::string> boxes;
  bool goDisabled = false;
  WindowHandle handle;
  host.Hooks().textAppended = [&](HeadlessWindow&, int id, std::string_view text) {
    EXPECT_EQ(id, IDC_TEXT);
    appended.emplace_back(text);
  };
  host.Hooks().controlChanged = [&](HeadlessWindow& window, int id) {
    if (id == IDC_GO && !window.Control(IDC_GO).enabled) {
      goDisabled = true;
    }
  };
  host.Hooks().messageBox = [&](HeadlessWindow& window, const ShownMessageBox& box) {
    boxes.push_back(box.text);
    EXPECT_FALSE(window.Close()) << "CANCEL is disabled";
    return IDOK;
  };
  host.Hooks().drive = [&](HeadlessWindow& window) {
    handle = window.Handle();
    window.PostClick(IDC_GO);  // pressed once the driver runs
    EXPECT_TRUE(window.RunUntilEnded(std::chrono::seconds(30)));
    EXPECT_FALSE(window.Tick(TIMER_TICK)) << "nothing reaches an ended window";
  };
  ProbeDialog dialog;
  EXPECT_EQ(dialog.DoModal(host), IDOK);
  EXPECT_TRUE(goDisabled);
  EXPECT_EQ(appended, (std::vector<std::string>{"ping 1;", "ping 2;", "ping 3;"}));
  EXPECT_EQ(boxes, std::vector<std::string>{"done"});
  EXPECT_GE(dialog.ticks, 2) << "90 ms of posts span several 20 ms ticks";
  EXPECT_FALSE(PostMessage(handle, WM_PING, 1)) << "the window is gone";
}

TEST(HeadlessHost, StepDriverDeliversOnlyWhatTheCallerAsksFor) {
  HeadlessHost host;
  host.Hooks().drive = [](HeadlessWindow& window) {
    EXPECT_EQ(window.TimerPeriod(TIMER_TICK), std::optional<unsigned>(20));
    EXPECT_FALSE(window.Tick(99)) << "no such timer";
    EXPECT_FALSE(window.Click(12345)) << "no such control";
    EXPECT_FALSE(window.DeliverPosted());
    const std::uint8_t one = 1;
    ASSERT_TRUE(PostMessage(window.Handle(), WM_PING, 1, &one, 1));
    // Posting only queues: the text stays empty until DeliverPosted hands the message to the
    // dialog.
    EXPECT_EQ(window.Control(IDC_TEXT).text, "");
    ASSERT_TRUE(window.DeliverPosted());
    EXPECT_EQ(window.Control(IDC_TEXT).text, "ping 1;");
    EXPECT_TRUE(window.Close());  // CANCEL enabled: the window ends
    EXPECT_EQ(window.Result(), std::optional<int>(IDCANCEL));
  };
  ProbeDialog dialog;
  EXPECT_EQ(dialog.DoModal(host), IDCANCEL);
  // No tick comes by itself under this driver, and Tick(99) matched no timer, so the count stays
  // at 0.
  EXPECT_EQ(dialog.ticks, 0);
}

// Ends itself from a handler that runs while a dialog is open over it, as
// the verdict does while the About box is open.
class OwnerDialog : public CDialog {
 public:
  OwnerDialog() : CDialog(TEMPLATE) {}
  void OnCommand(int id) override {
    if (id == IDC_GO) {
      CDialog over(TEMPLATE);
      overResult = over.DoModal();
    } else {
      CDialog::OnCommand(id);
    }
  }
  void EndNow() { EndDialog(IDOK); }
  int overResult = 0;
};

// The drive hook runs twice, one call inside the other. For the owner it clicks GO, whose handler
// opens the second dialog and so brings the hook up again; that inner call ends the owner and
// looks at once whether its own window has ended. The second DoModal then returns IDCANCEL, and
// the owner's returns IDOK.
TEST(HeadlessHost, EndingADialogEndsTheDialogsOpenOverItFirst) {
  HeadlessHost host;
  OwnerDialog owner;
  bool overEnded = false;
  host.Hooks().drive = [&](HeadlessWindow& window) {
    if (window.Owner() == nullptr) {
      window.Click(IDC_GO);
      return;
    }
    owner.EndNow();
    overEnded = window.IsEnded();
  };
  EXPECT_EQ(owner.DoModal(host), IDOK);
  EXPECT_TRUE(overEnded) << "the dialog over the ended one is still open";
  EXPECT_EQ(owner.overResult, IDCANCEL);
}

}  // namespace

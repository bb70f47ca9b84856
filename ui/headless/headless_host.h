#pragma once
// Headless host: runs dialogs without a screen, for tests and the console
// front end. Nothing happens by itself: the driver delivers clicks, timer
// ticks and posted messages on the thread that runs the dialog, answers
// message boxes, and reads the controls' states and the boxes shown.
//
// Use: set HeadlessHooks, then run the dialog (CDialog::DoModal(host), or an
// application's InitInstance). RunModal creates a HeadlessWindow, runs
// OnInitDialog, then calls hooks.drive(window) (default: RunUntilEnded()) and
// returns the result given to EndDialog (-1 when drive returned without an
// end). Observer hooks fire as the dialog changes its window:
//   textAppended   the text of a control grew at its end (the log's new line)
//   controlChanged any change of a control's state (text, enabling, progress)
//   messageBox     a box is shown; its result is the box's answer (default IDOK)
//   chooseFile     a file chooser is shown; its result is the chosen path
//                  (default: none, as if cancelled)
// RunUntilEnded() is the real-time driver: it ticks every set timer on its
// period and dispatches posted messages as they arrive until the window ends.
// A hook that wants to press a button calls PostClick: the click is queued
// behind the handler that is running and RunUntilEnded delivers it next.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/dialog.h"
#include "ui/dialog_host.h"
#include "ui/dialog_window.h"
#include "ui/message_queue.h"

struct HeadlessControl {
  const DialogControl* control = nullptr;
  bool enabled = true;
  std::string text;
  int selectionStart = 0;
  int selectionEnd = 0;
  int caretScrolls = 0;  // ScrollCaret calls
  std::uint16_t rangeLower = 0;
  std::uint16_t rangeUpper = 100;
  int position = 0;      // already clamped to the range
  int positionSets = 0;  // SetProgressPos calls
};

struct ShownMessageBox {
  std::string text;
  std::string caption;
  unsigned type = 0;
  std::string detail;  // the lines beneath the text; empty for none
  unsigned Icon() const { return type & MB_ICONMASK; }
};

struct MenuEntry {
  unsigned flags = 0;
  unsigned id = 0;
  std::string text;
};

class HeadlessWindow;

struct HeadlessHooks {
  std::function<void(HeadlessWindow&)> drive;
  std::function<void(HeadlessWindow&, int id, std::string_view appended)> textAppended;
  std::function<void(HeadlessWindow&, int id)> controlChanged;
  std::function<int(HeadlessWindow&, const ShownMessageBox&)> messageBox;
  std::function<std::optional<std::string>(HeadlessWindow&, const FileChooserRequest&)> chooseFile;
};

class HeadlessWindow final : public IDialogWindow {
 public:
  HeadlessWindow(CDialog& dialog, HeadlessWindow* owner, const HeadlessHooks& hooks);
  ~HeadlessWindow() override;

  // Reading the window.
  CDialog& Dialog() { return m_dialog; }
  HeadlessWindow* Owner() { return m_owner; }
  // The control with this id; an id the template lacks is a caller's bug
  // and aborts.
  const HeadlessControl& Control(int id) const;
  const std::vector<ShownMessageBox>& Boxes() const { return m_boxes; }
  const std::vector<FileChooserRequest>& Choosers() const { return m_choosers; }
  const std::vector<MenuEntry>& Menu() const { return m_menu; }
  const IconResource* Icon(bool big) const { return big ? m_bigIcon : m_smallIcon; }
  std::optional<unsigned> TimerPeriod(unsigned id) const;
  bool IsEnded() const { return m_result.has_value(); }
  std::optional<int> Result() const { return m_result; }

  // Driving the window. Each returns false, delivering nothing, once the
  // window has ended.
  bool Click(int id);           // only an existing, enabled control
  bool Tick(unsigned timerId);  // only a timer that is set
  bool SysCommand(unsigned id, std::intptr_t lParam = 0);
  bool Help();  // F1: the menu's first entry
  // Close box and Escape: IDCANCEL, or OnCloseRefused (and false) while
  // that control is disabled.
  bool Close();
  void PostClick(int id);      // Click(id) once the running handler has returned
  bool DeliverPostedClicks();  // the clicks PostClick queued; false when there were none
  bool DeliverPosted();        // one queued posted message, if any
  bool WaitPosted(std::chrono::milliseconds timeout);  // waits for one, then delivers it
  // Real time: ticks each set timer on its period and delivers posted
  // messages as they arrive until the window ends; false when limit passed.
  bool RunUntilEnded(std::chrono::milliseconds limit = std::chrono::hours(24));

  // IDialogWindow
  const DialogTemplate& Template() const override { return m_dialog.Template(); }
  WindowHandle Handle() const override { return m_queue.Handle(); }
  void EnableControl(int id, bool enable) override;
  void SetControlText(int id, const std::string& text) override;
  std::string GetControlText(int id) const override;
  void SetEditSelection(int id, int start, int end) override;
  void ScrollCaret(int id) override;
  void SetProgressRange(int id, std::uint16_t lower, std::uint16_t upper) override;
  void SetProgressPos(int id, int position) override;
  void SetTimer(unsigned id, unsigned periodMs) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type,
                 const std::string& detail) override;
  std::optional<std::string> ChooseFile(const FileChooserRequest& request) override;
  void SetIcon(const IconResource& icon, bool big) override;
  void AppendMenu(unsigned flags, unsigned id, const std::string& text) override;
  void EndDialog(int result) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    unsigned periodMs = 0;
    Clock::time_point due;
  };

  HeadlessControl* Find(int id);
  void Changed(int id);

  CDialog& m_dialog;
  HeadlessWindow* m_owner;
  const HeadlessHooks& m_hooks;
  WindowMessageQueue m_queue;
  std::map<int, HeadlessControl> m_controls;
  std::map<unsigned, Timer> m_timers;
  std::vector<ShownMessageBox> m_boxes;
  std::vector<FileChooserRequest> m_choosers;
  std::vector<MenuEntry> m_menu;
  const IconResource* m_bigIcon = nullptr;
  const IconResource* m_smallIcon = nullptr;
  std::vector<int> m_postedClicks;
  std::optional<int> m_result;
};

class HeadlessHost final : public IDialogHost {
 public:
  explicit HeadlessHost(HeadlessHooks hooks = {}) : m_hooks(std::move(hooks)) {}
  HeadlessHooks& Hooks() { return m_hooks; }
  int RunModal(CDialog& dialog, IDialogWindow* owner) override;

 private:
  HeadlessHooks m_hooks;
};

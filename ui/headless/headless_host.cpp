/*
 * Runs a dialog against a window held in memory, where control states, timers, boxes and menu
 * entries are plain data for hooks to watch and a driver to read. RunModal attaches the window,
 * initialises the dialog, then hands over to the drive hook or the real-time loop. Driver calls
 * enter the dialog's handlers synchronously, and the handlers call back into the setters, which
 * store the new state before a hook sees it. The first EndDialog fixes the result, after which
 * deliveries are refused. Nothing here locks; posts from other threads come in through the message
 * queue, which has its own mutex.
 */
#include "ui/headless/headless_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

HeadlessWindow::HeadlessWindow(CDialog& dialog, HeadlessWindow* owner, const HeadlessHooks& hooks)
    : m_dialog(dialog), m_owner(owner), m_hooks(hooks) {
  for (const DialogControl& control : dialog.Template().controls) {
    // Controls with IDC_STATIC get no state, so lookups by that id find nothing.
    if (control.id == IDC_STATIC) {
      continue;
    }
    HeadlessControl& state = m_controls[control.id];
    // Points into the dialog's template, which therefore has to outlive the window.
    state.control = &control;
    state.text = std::string(control.text);
  }
}

HeadlessWindow::~HeadlessWindow() = default;

HeadlessControl* HeadlessWindow::Find(int id) {
  const auto found = m_controls.find(id);
  return found != m_controls.end() ? &found->second : nullptr;
}

const HeadlessControl& HeadlessWindow::Control(int id) const {
  const auto found = m_controls.find(id);
  if (found == m_controls.end()) {
    std::fprintf(stderr, "HeadlessWindow: no control %d in dialog %d\n", id, Template().id);
    std::abort();
  }
  return found->second;
}

void HeadlessWindow::Changed(int id) {
  if (m_hooks.controlChanged) {
    m_hooks.controlChanged(*this, id);
  }
}

std::optional<unsigned> HeadlessWindow::TimerPeriod(unsigned id) const {
  const auto found = m_timers.find(id);
  return found != m_timers.end() ? std::optional<unsigned>(found->second.periodMs) : std::nullopt;
}

bool HeadlessWindow::Click(int id) {
  const HeadlessControl* control = Find(id);
  if (IsEnded() || control == nullptr || !control->enabled) {
    return false;
  }
  m_dialog.OnCommand(id);
  return true;
}

bool HeadlessWindow::Tick(unsigned timerId) {
  if (IsEnded() || m_timers.count(timerId) == 0) {
    return false;
  }
  m_dialog.OnTimer(timerId);
  return true;
}

bool HeadlessWindow::SysCommand(unsigned id, std::intptr_t lParam) {
  if (IsEnded()) {
    return false;
  }
  m_dialog.OnSysCommand(id, lParam);
  return true;
}

bool HeadlessWindow::Help() {
  // Separators are passed over, so a menu that begins with one still answers with its first real
  // entry.
  const auto entry = std::find_if(m_menu.begin(), m_menu.end(),
                                  [](const MenuEntry& e) { return (e.flags & MF_SEPARATOR) == 0; });
  return entry != m_menu.end() && SysCommand(entry->id);
}

bool HeadlessWindow::Close() {
  const HeadlessControl* cancel = Find(IDCANCEL);
  if (IsEnded()) {
    return false;
  }
  // Only a disabled cancel control refuses; a template without one still gets the IDCANCEL
  // command.
  if (cancel != nullptr && !cancel->enabled) {
    m_dialog.OnCloseRefused();
    return false;
  }
  m_dialog.OnCommand(IDCANCEL);
  return true;
}

void HeadlessWindow::PostClick(int id) {
  m_postedClicks.push_back(id);
}

bool HeadlessWindow::DeliverPostedClicks() {
  if (m_postedClicks.empty()) {
    return false;
  }
  // Taking the whole batch first lets a handler call PostClick during the loop: its click waits
  // for the next call. Click checks each control again, so a click whose control has been disabled
  // meanwhile is dropped.
  const std::vector<int> clicks = std::move(m_postedClicks);
  m_postedClicks.clear();
  for (const int id : clicks) {
    Click(id);
  }
  return true;
}

bool HeadlessWindow::DeliverPosted() {
  PostedMessage message;
  // The ended test comes first, so a message that can no longer be delivered is not popped.
  if (IsEnded() || !m_queue.TryPop(message)) {
    return false;
  }
  m_dialog.OnPostedMessage(message);
  return true;
}

bool HeadlessWindow::WaitPosted(std::chrono::milliseconds timeout) {
  PostedMessage message;
  if (IsEnded() || !m_queue.WaitPop(message, timeout)) {
    return false;
  }
  m_dialog.OnPostedMessage(message);
  return true;
}

// Each round does one thing: queued clicks first, then the earliest due timer, and only when
// neither exists a wait for a posted message. The limit is checked between rounds, so a running
// handler is not cut short.
bool HeadlessWindow::RunUntilEnded(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!IsEnded()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    if (DeliverPostedClicks()) {
      continue;
    }
    // The timer that is due first, if any is due.
    auto due = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      // The strict comparison gives a tie to the lower timer id, since the map is ordered by id.
      if (it->second.due <= now && (due == m_timers.end() || it->second.due < due->second.due)) {
        due = it;
      }
    }
    if (due != m_timers.end()) {
      // The due time moves on before the handler runs, so a handler that sets this timer again
      // keeps its new due time. A 100 ms timer due at 1000 and seen at 1030 moves to 1100, not
      // 1130.
      const unsigned id = due->first;
      // A tick that comes late is not caught up: the next one follows a
      // whole period later, as a timer that was held up by a busy handler.
      due->second.due = std::max(due->second.due + std::chrono::milliseconds(due->second.periodMs), now);
      Tick(id);
      continue;
    }
    Clock::time_point wake = deadline;
    for (const auto& [id, timer] : m_timers) {
      wake = std::min(wake, timer.due);
    }
    // The cast drops fractions of a millisecond; without the extra one, a timer 0.4 ms away would
    // give a wait of 0 and the loop would spin. A gap of 2.7 ms waits up to 3.
    WaitPosted(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) +
               std::chrono::milliseconds(1));
  }
  return true;
}

void HeadlessWindow::EnableControl(int id, bool enable) {
  // Setting the state a control already has fires no hook.
  if (HeadlessControl* control = Find(id); control != nullptr && control->enabled != enable) {
    control->enabled = enable;
    Changed(id);
  }
}

void HeadlessWindow::SetControlText(int id, const std::string& text) {
  HeadlessControl* control = Find(id);
  if (control == nullptr || control->text == text) {
    return;
  }
  // Must be worked out before the old text is overwritten. "ab" to "abcd" reports "cd"; "ab" to
  // "xbcd" is only a change. Any text put into an empty control counts as appended.
  const bool grew =
      text.size() > control->text.size() && text.compare(0, control->text.size(), control->text) == 0;
  const std::size_t oldSize = control->text.size();
  control->text = text;
  if (grew && m_hooks.textAppended) {
    // The view points into the control's own text, so a hook must copy what it wants to keep.
    m_hooks.textAppended(*this, id, std::string_view(control->text).substr(oldSize));
  }
  Changed(id);
}

std::string HeadlessWindow::GetControlText(int id) const {
  const auto found = m_controls.find(id);
  return found != m_controls.end() ? found->second.text : std::string();
}

void HeadlessWindow::SetEditSelection(int id, int start, int end) {
  if (HeadlessControl* control = Find(id)) {
    const int length = static_cast<int>(control->text.size());
    // Each end is clamped by itself and they are not swapped: in a text of 10, (12, -1) becomes
    // (10, 0).
    control->selectionStart = std::clamp(start, 0, length);
    control->selectionEnd = std::clamp(end, 0, length);
  }
}

void HeadlessWindow::ScrollCaret(int id) {
  if (HeadlessControl* control = Find(id)) {
    ++control->caretScrolls;
  }
}

void HeadlessWindow::SetProgressRange(int id, std::uint16_t lower, std::uint16_t upper) {
  if (HeadlessControl* control = Find(id)) {
    control->rangeLower = lower;
    control->rangeUpper = upper;
    // std::clamp needs its upper bound not below the lower one, hence the max: a range of 50 to 20
    // acts as 50 to 50. A position of 80 becomes 50 when the range shrinks to 0 to 50.
    control->position = std::clamp<int>(control->position, lower, std::max(lower, upper));
    Changed(id);
  }
}

void HeadlessWindow::SetProgressPos(int id, int position) {
  if (HeadlessControl* control = Find(id)) {
    ++control->positionSets;
    control->position =
        std::clamp<int>(position, control->rangeLower, std::max(control->rangeLower, control->rangeUpper));
    Changed(id);
  }
}

void HeadlessWindow::SetTimer(unsigned id, unsigned periodMs) {
  m_timers[id] = Timer{periodMs, Clock::now() + std::chrono::milliseconds(periodMs)};
}

int HeadlessWindow::MessageBox(const std::string& text, const std::string& caption, unsigned type,
                               const std::string& detail) {
  m_boxes.push_back({text, caption, type, detail});
  // A copy, because the hook may cause another box to be shown, and the growing vector would
  // invalidate a reference.
  const ShownMessageBox shown = m_boxes.back();
  return m_hooks.messageBox ? m_hooks.messageBox(*this, shown) : IDOK;
}

std::optional<std::string> HeadlessWindow::ChooseFile(const FileChooserRequest& request) {
  m_choosers.push_back(request);
  return m_hooks.chooseFile ? m_hooks.chooseFile(*this, request) : std::nullopt;
}

// Keeps only the address, so the icon must live as long as it can be read here.
void HeadlessWindow::SetIcon(const IconResource& icon, bool big) {
  (big ? m_bigIcon : m_smallIcon) = &icon;
}

void HeadlessWindow::AppendMenu(unsigned flags, unsigned id, const std::string& text) {
  m_menu.push_back({flags, id, text});
}

void HeadlessWindow::EndDialog(int result) {
  // Later calls, such as a second one from the same handler, leave the first result in place.
  if (!m_result) {
    m_result = result;
  }
}

int HeadlessHost::RunModal(CDialog& dialog, IDialogWindow* owner) {
  // The window holds a reference to the host's hooks, so changes made through Hooks() take effect
  // while it runs. An owner that is null or of another host's type becomes null.
  HeadlessWindow window(dialog, dynamic_cast<HeadlessWindow*>(owner), m_hooks);
  dialog.AttachWindow(&window);
  dialog.OnInitDialog();
  if (m_hooks.drive) {
    m_hooks.drive(window);
  } else {
    window.RunUntilEnded();
  }
  // Detached before the window is destroyed, so the dialog keeps no pointer to it.
  dialog.AttachWindow(nullptr);
  return window.Result().value_or(-1);
}

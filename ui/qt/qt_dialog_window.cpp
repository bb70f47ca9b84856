/*
 * Carries calls between a CDialog and its Qt widgets: the dialog's calls find a widget by control
 * id in m_widgets, while timers, menu choices, posted messages and cancel requests go back to the
 * dialog's handlers. m_result is the shared state that says whether the dialog still runs;
 * EndDialog fills it once, and the paths into the handlers test it through Alive(). Escape and the
 * close box do not close the window themselves but become an IDCANCEL command, so the dialog
 * decides whether to end. Texts and progress values are kept beside the widgets.
 */
#include "ui/qt/qt_dialog_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>

#include "ui/qt/qt_conversions.h"
#include "ui/qt/qt_file_chooser.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_message_box.h"

QtDialogWindow::QtDialogWindow(CDialog& dialog, QtDialogWindow* owner)
    : QDialog(owner), m_dialog(dialog), m_queue(std::make_unique<WindowMessageQueue>()) {
  const Qt::WindowFlags frame =
      Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  // CustomizeWindowHint turns off Qt's default title bar hints, so only the ones named in frame
  // remain.
  setWindowFlags((owner == nullptr || Template().ownTaskbarButton ? Qt::Window : Qt::Dialog) | frame);
  setWindowTitle(
      QString::fromLatin1(Template().caption.data(), static_cast<qsizetype>(Template().caption.size())));
  BuildControls();
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] {
    // The menu is searched at each key press, not here, because entries are appended after
    // construction. F1 sends the id of the first one that is not a separator.
    const auto entry = std::find_if(m_menu.begin(), m_menu.end(),
                                    [](const MenuEntry& e) { return (e.flags & MF_SEPARATOR) == 0; });
    if (entry != m_menu.end() && Alive()) {
      m_dialog.OnSysCommand(entry->id, 0);
    }
  });
  // Posts arrive on any thread; the queued call runs on the window's.
  m_queue->SetWakeCallback([this] {
    QMetaObject::invokeMethod(
        this, [this] { DeliverPosted(); }, Qt::QueuedConnection);
  });
}

QtDialogWindow::~QtDialogWindow() {
  // Unregister first: once this returns no poster can reach this object.
  m_queue.reset();
}

QWidget* QtDialogWindow::ControlWidget(int id) const {
  const auto found = m_widgets.find(id);
  return found != m_widgets.end() ? found->second : nullptr;
}

int QtDialogWindow::RunModalLoop() {
  // EndDialog may already have run while the dialog was being initialised. Its done() cannot stop
  // an exec() that starts later, so the loop must not be entered.
  if (!Alive()) {
    return *m_result;
  }
  exec();
  // -1 is the result when the loop ends without EndDialog having stored one.
  return m_result.value_or(-1);
}

void QtDialogWindow::DeliverPosted() {
  PostedMessage message;
  // One call drains the queue, so later wake calls may find it empty. Alive() is tested before
  // each message because the handler of the last one may have ended the dialog.
  while (Alive() && m_queue && m_queue->TryPop(message)) {
    m_dialog.OnPostedMessage(message);
  }
}

void QtDialogWindow::EnableControl(int id, bool enable) {
  QWidget* widget = ControlWidget(id);
  if (widget == nullptr) {
    return;
  }
  widget->setEnabled(enable);
  // A button that becomes available is the next step: it takes the focus,
  // unless another available button holds it.
  auto* button = qobject_cast<QPushButton*>(widget);
  // Focus on something other than a button, such as an edit, casts to null here, so the newly
  // enabled button takes the focus from it.
  const auto* focused = qobject_cast<const QPushButton*>(focusWidget());
  if (enable && button != nullptr && (focused == nullptr || !focused->isEnabled())) {
    button->setFocus(Qt::OtherFocusReason);
  }
}

void QtDialogWindow::SetControlText(int id, const std::string& text) {
  QWidget* widget = ControlWidget(id);
  if (widget == nullptr) {
    return;
  }
  // Keeps the caller's own bytes, which GetControlText returns and SetEditSelection needs to
  // translate its offsets. An id without a widget stores nothing.
  m_texts[id] = text;
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
    edit->setPlainText(ToEditText(text));
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(ToQt(text));
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(ToQt(text));
  }
}

std::string QtDialogWindow::GetControlText(int id) const {
  const auto found = m_texts.find(id);
  return found != m_texts.end() ? found->second : std::string();
}

void QtDialogWindow::SetEditSelection(int id, int start, int end) {
  auto* edit = qobject_cast<QPlainTextEdit*>(ControlWidget(id));
  if (edit == nullptr) {
    return;
  }
  const std::string& text = m_texts[id];
  QTextCursor cursor(edit->document());
  // The first call sets the anchor and the second moves only the caret, which therefore ends up at
  // end, where ScrollCaret looks for it.
  cursor.setPosition(ToEditPosition(text, start));
  cursor.setPosition(ToEditPosition(text, end), QTextCursor::KeepAnchor);
  edit->setTextCursor(cursor);
}

void QtDialogWindow::ScrollCaret(int id) {
  if (auto* edit = qobject_cast<QPlainTextEdit*>(ControlWidget(id))) {
    edit->ensureCursorVisible();
  }
}

void QtDialogWindow::ShowProgress(int id) {
  auto* bar = qobject_cast<QProgressBar*>(ControlWidget(id));
  if (bar == nullptr) {
    return;
  }
  Progress& progress = m_progress[id];
  // An empty range shows an empty bar (Qt would show a busy indicator).
  const int upper = std::max<int>(progress.upper, progress.lower + 1);
  bar->setRange(progress.lower, upper);
  bar->setValue(progress.upper > progress.lower ? progress.position : progress.lower);
}

void QtDialogWindow::SetProgressRange(int id, std::uint16_t lower, std::uint16_t upper) {
  Progress& progress = m_progress[id];
  progress.lower = lower;
  progress.upper = upper;
  // A position of 80 becomes 50 when the range shrinks to 0 to 50. std::clamp requires ordered
  // bounds, so an upper below lower is raised to lower.
  progress.position = std::clamp<int>(progress.position, lower, std::max(lower, upper));
  ShowProgress(id);
}

void QtDialogWindow::SetProgressPos(int id, int position) {
  Progress& progress = m_progress[id];
  progress.position = std::clamp<int>(position, progress.lower, std::max(progress.lower, progress.upper));
  ShowProgress(id);
}

void QtDialogWindow::SetTimer(unsigned id, unsigned periodMs) {
  // A new id inserts a null pointer, so each id gets one timer, owned by the window. Setting it
  // again restarts that timer with the new period and adds no second connection.
  QTimer*& timer = m_timers[id];
  if (timer == nullptr) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, id] {
      if (Alive()) {
        m_dialog.OnTimer(id);
      }
    });
  }
  timer->start(static_cast<int>(periodMs));
}

int QtDialogWindow::MessageBox(const std::string& text, const std::string& caption, unsigned type,
                               const std::string& detail) {
  return ShowMessageBox(*this, text, caption, type, detail);
}

std::optional<std::string> QtDialogWindow::ChooseFile(const FileChooserRequest& request) {
  return ChooseFileOver(*this, request);
}

void QtDialogWindow::SetIcon(const IconResource& icon, bool big) {
  // One icon with all its sizes serves as big and small icon alike.
  if (big || windowIcon().isNull()) {
    setWindowIcon(ToQIcon(icon));
  }
}

void QtDialogWindow::AppendMenu(unsigned flags, unsigned id, const std::string& text) {
  m_menu.push_back({flags, id, text});
}

void QtDialogWindow::EndDialog(int result) {
  if (!Alive()) {
    return;
  }
  // Stored before done(), so any close event that follows finds the dialog ended and is let
  // through. The first result stands, as later calls return above.
  m_result = result;
  for (auto& [id, timer] : m_timers) {
    timer->stop();
  }
  done(result);
}

void QtDialogWindow::RequestCancel() {
  if (!Alive()) {
    return;
  }
  // With CANCEL disabled, Escape and the close box do nothing, so a running
  // update cannot be cut short.
  if (QWidget* cancel = ControlWidget(IDCANCEL); cancel != nullptr && !cancel->isEnabled()) {
    QApplication::beep();
    m_dialog.OnCloseRefused();
    return;
  }
  m_dialog.OnCommand(IDCANCEL);
}

bool QtDialogWindow::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // Focus frames are drawn from the start, not only once Tab has been used;
  // Qt forgets that the keyboard moved the focus when a window is shown or
  // activated, so it is said again then.
  if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
    setAttribute(Qt::WA_KeyboardFocusChange);
  }
  return handled;
}

void QtDialogWindow::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused button, as on a dialog whose buttons are not
  // default buttons; Qt's dialog would press only a default button.
  const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                     (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  if (enter && button != nullptr && button->isEnabled()) {
    button->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

// QDialog calls this for Escape; without the override it would hide the window with no word to the
// dialog.
void QtDialogWindow::reject() {
  RequestCancel();
}

void QtDialogWindow::closeEvent(QCloseEvent* event) {
  if (Alive()) {
    // The window stays open until the dialog answers the command with EndDialog.
    event->ignore();
    RequestCancel();
  }
}

void QtDialogWindow::AddMenuEntries(QMenu& menu) {
  for (const MenuEntry& entry : m_menu) {
    if ((entry.flags & MF_SEPARATOR) != 0) {
      menu.addSeparator();
    } else {
      menu.addAction(ToQt(entry.text))->setData(entry.id);
    }
  }
}

void QtDialogWindow::ShowMenu(QMenu& menu, const QPoint& globalPos) {
  AddMenuEntries(menu);
  const QAction* chosen = menu.exec(globalPos);
  // The menu runs its own event loop, during which a timer or a posted message may end the dialog.
  // A dismissed menu gives null.
  if (chosen != nullptr && chosen->data().isValid() && Alive()) {
    m_dialog.OnSysCommand(chosen->data().toUInt(), 0);
  }
}

void QtDialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (m_menu.empty()) {
    return;
  }
  QMenu menu(this);
  ShowMenu(menu, event->globalPos());
}

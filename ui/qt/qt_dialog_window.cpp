#include "ui/qt/qt_dialog_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpacerItem>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/qt_host.h"

namespace {

// Text is 8-bit throughout the window code.
QString ToQt(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The edit shows lines; its text keeps CR LF as the window code wrote it.
QString ToEditText(const std::string& text) {
  QString shown = ToQt(text);
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return shown;
}

// A position in the CR LF text as a position in the text shown.
int ToEditPosition(const std::string& text, int position) {
  const int clamped = std::clamp(position, 0, static_cast<int>(text.size()));
  const auto end = text.begin() + clamped;
  return clamped - static_cast<int>(std::count(text.begin(), end, '\r'));
}

// Every size of the icon, so that each use takes the one nearest its pixels.
QIcon ToQIcon(const IconResource& icon) {
  QIcon qicon;
  for (const IconImage& image : icon.images) {
    QPixmap pixmap;
    pixmap.loadFromData(image.png.data(), static_cast<uint>(image.png.size()), "PNG");
    qicon.addPixmap(pixmap);
  }
  return qicon;
}

}  // namespace

int CaptionWidth(const QString& caption) {
  // The title bar's font is the window manager's; a bold application font
  // stands in for it, with room for the window's icon and its close box.
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const QFontMetrics metrics(titleFont);
  return metrics.horizontalAdvance(caption) + TITLE_BAR_ROOM_IN_LINES * metrics.height();
}

QtDialogWindow::QtDialogWindow(CDialog& dialog, QtDialogWindow* owner)
    : QDialog(owner), m_dialog(dialog), m_queue(std::make_unique<WindowMessageQueue>()) {
  const Qt::WindowFlags frame =
      Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  setWindowFlags((owner == nullptr || Template().ownTaskbarButton ? Qt::Window : Qt::Dialog) | frame);
  setWindowTitle(
      QString::fromLatin1(Template().caption.data(), static_cast<qsizetype>(Template().caption.size())));
  BuildControls();
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] {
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

void QtDialogWindow::BuildControls() {
  const QFont font = DialogFont(Template());
  setFont(font);
  const DialogBaseUnits base = MeasureDialogBaseUnits(font);
  const PixelRect client = DialogRectToPixels(Template().x, Template().y, Template().cx, Template().cy, base);
  setFixedSize(client.width, client.height);
  // A window of its own opens in the middle of its screen rather than at the
  // template's place, which is the screen's corner; one over its owner is
  // centred over it by Qt.
  if (parentWidget() == nullptr && screen() != nullptr) {
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry()));
  }
  for (const DialogControl& control : Template().controls) {
    const PixelRect rect = DialogRectToPixels(control.x, control.y, control.cx, control.cy, base);
    const QString text =
        QString::fromLatin1(control.text.data(), static_cast<qsizetype>(control.text.size()));
    QWidget* widget = nullptr;
    QWidget* placed = nullptr;  // what stands at the control's place: the control or its frame
    switch (control.kind) {
      case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);
        button->setDefault((control.style & CS_DEFPUSHBUTTON) != 0);
        const int id = control.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
          if (Alive()) {
            m_dialog.OnCommand(id);
          }
        });
        widget = button;
        break;
      }
      case ControlKind::Edit: {
        // The window draws the border around the edit (paintEvent): at a
        // fractional scale a border the edit drew itself would lose its top
        // and right edges to the edit's own bounds, rounded to whole pixels.
        auto* place = new QWidget(this);
        auto* layout = new QVBoxLayout(place);
        const int border = (control.style & CS_BORDER) != 0 ? BORDER_WIDTH : 0;
        layout->setContentsMargins(border, border, border, border);
        auto* edit = new QPlainTextEdit(place);
        layout->addWidget(edit);
        if (border != 0) {
          m_bordered.push_back(place);
        }
        placed = place;
        edit->setReadOnly((control.style & CS_READONLY) != 0);
        // A read-only edit still shows its caret when it has the focus, as
        // the dialog manager's does, so the focus is never out of sight.
        if (edit->isReadOnly()) {
          edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
        edit->setTabChangesFocus(true);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setFrameShape(QFrame::NoFrame);
        edit->setPlainText(text);
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(edit, &QWidget::customContextMenuRequested, this, [this, edit](const QPoint& pos) {
          std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
          menu->addSeparator();
          ShowMenu(*menu, edit->mapToGlobal(pos));
        });
        widget = edit;
        break;
      }
      case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        widget = bar;
        m_progress[control.id] = Progress{};
        break;
      }
      case ControlKind::Static: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::Icon: {
        auto* label = new QLabel(this);
        if (control.icon != nullptr) {
          // Drawn at the screen's own pixels: at a scale of 2 a 48 px
          // picture would be enlarged and blurred.
          const int side = std::min(rect.width, rect.height);
          label->setPixmap(ToQIcon(*control.icon).pixmap(QSize(side, side), devicePixelRatioF()));
        }
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
    }
    if (placed == nullptr) {
      placed = widget;
    }
    placed->setGeometry(rect.x, rect.y, rect.width, rect.height);
    if (control.id != IDC_STATIC) {
      placed->setObjectName(QString::number(control.id));
      m_widgets[control.id] = widget;
      m_texts[control.id] = std::string(control.text);
    }
  }
}

QWidget* QtDialogWindow::ControlWidget(int id) const {
  const auto found = m_widgets.find(id);
  return found != m_widgets.end() ? found->second : nullptr;
}

int QtDialogWindow::RunModalLoop() {
  if (!Alive()) {
    return *m_result;
  }
  exec();
  return m_result.value_or(-1);
}

void QtDialogWindow::DeliverPosted() {
  PostedMessage message;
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
  progress.position = std::clamp<int>(progress.position, lower, std::max(lower, upper));
  ShowProgress(id);
}

void QtDialogWindow::SetProgressPos(int id, int position) {
  Progress& progress = m_progress[id];
  progress.position = std::clamp<int>(position, progress.lower, std::max(progress.lower, progress.upper));
  ShowProgress(id);
}

void QtDialogWindow::SetTimer(unsigned id, unsigned periodMs) {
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
  const QMessageBox::Icon icon = (type & MB_ICONMASK) == MB_ICONERROR         ? QMessageBox::Critical
                                 : (type & MB_ICONMASK) == MB_ICONINFORMATION ? QMessageBox::Information
                                                                              : QMessageBox::NoIcon;
  QMessageBox box(icon, ToQt(caption), ToQt(text), QMessageBox::Ok, this);
  box.setFont(font());
  box.setTextFormat(Qt::PlainText);
  if (!detail.empty()) {
    box.setInformativeText(ToQt(detail));
  }
  // Qt sizes a box to its text alone, and a short text would leave too
  // narrow a title bar for the caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(
        new QSpacerItem(CaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
  return IDOK;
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
  // As the dialog manager does: with CANCEL disabled, Escape and the close
  // box do nothing, so a running update cannot be cut short.
  if (QWidget* cancel = ControlWidget(IDCANCEL); cancel != nullptr && !cancel->isEnabled()) {
    QApplication::beep();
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

void QtDialogWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // Four strips, each a whole line wide, outside the edit: whichever way
  // the edit's bounds round, every edge keeps pixels of its own.
  QPainter painter(this);
  const QColor line = palette().color(QPalette::Window).darker(BORDER_DARKER_PERCENT);
  for (const QWidget* place : m_bordered) {
    const QRect r = place->geometry();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), BORDER_WIDTH), line);
    painter.fillRect(QRect(r.left(), r.bottom() + 1 - BORDER_WIDTH, r.width(), BORDER_WIDTH), line);
    painter.fillRect(QRect(r.left(), r.top(), BORDER_WIDTH, r.height()), line);
    painter.fillRect(QRect(r.right() + 1 - BORDER_WIDTH, r.top(), BORDER_WIDTH, r.height()), line);
  }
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

void QtDialogWindow::reject() {
  RequestCancel();
}

void QtDialogWindow::closeEvent(QCloseEvent* event) {
  if (Alive()) {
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

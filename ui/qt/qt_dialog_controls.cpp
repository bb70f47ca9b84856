// The controls of a dialog's Qt window, built from its template, and the
// borders the window draws around them.
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/qt/qt_conversions.h"
#include "ui/qt/qt_dialog_window.h"
#include "ui/qt/qt_host.h"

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
        // A read-only edit still shows its caret when it has the focus, so
        // the focus is never out of sight.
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

#pragma once
// Looking at and working the real Qt windows of the updater in tests.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

// Polls the screen every 20 ms while the updater runs, as a user would look.
template <typename Step>
void WhileRunning(QTimer& timer, Step step) {
  QObject::connect(&timer, &QTimer::timeout, step);
  timer.start(20);
}

// The visible top-level window with this caption that is not a message box
// (the boxes share the updater's caption); nullptr when there is none.
inline QWidget* VisibleWindow(const QString& caption) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == caption &&
        qobject_cast<QMessageBox*>(widget) == nullptr) {
      return widget;
    }
  }
  return nullptr;
}

inline QWidget* UpdaterWindow() {
  return VisibleWindow("Kelvox Updater Ver1.10");
}

// Makes window the active one, as a click on it would; keyboard shortcuts
// reach only the active window.
inline bool Activate(QWidget* window) {
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

inline QPushButton* Button(QWidget* window, int id) {
  return window->findChild<QPushButton*>(QString::number(id));
}

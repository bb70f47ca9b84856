#pragma once
#include <QDialog>
#include <QFont>
#include <map>
#include <memory>
#include <optional>

#include "ui/dialog.h"
#include "ui/dialog_window.h"
#include "ui/message_queue.h"

class QTimer;
class QWidget;
class QMenu;

// The Qt window of one running dialog.
class QtDialogWindow final : public QDialog, public IDialogWindow {
 public:
  QtDialogWindow(CDialog& dialog, QtDialogWindow* owner);
  ~QtDialogWindow() override;

  // The widget built for a control id, for tests; nullptr when there is none.
  QWidget* ControlWidget(int id) const;
  int RunModalLoop();

  // IDialogWindow
  const DialogTemplate& Template() const override { return m_dialog.Template(); }
  WindowHandle Handle() const override { return m_queue->Handle(); }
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

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Progress {
    std::uint16_t lower = 0;
    std::uint16_t upper = 100;
    int position = 0;
  };

  // The template's controls, and the borders the window draws for them
  // (qt_dialog_controls.cpp).
  void BuildControls();
  void DeliverPosted();
  void AddMenuEntries(QMenu& menu);
  void ShowMenu(QMenu& menu, const QPoint& globalPos);
  void RequestCancel();
  void ShowProgress(int id);
  bool Alive() const { return !m_result.has_value(); }

  CDialog& m_dialog;
  std::unique_ptr<WindowMessageQueue> m_queue;
  static constexpr int BORDER_WIDTH = 1;
  // The border's shade against the window's background, as Qt's own style
  // draws frames.
  static constexpr int BORDER_DARKER_PERCENT = 140;

  std::map<int, QWidget*> m_widgets;
  // Places of bordered edits, whose border the window draws.
  std::vector<QWidget*> m_bordered;
  std::map<int, std::string> m_texts;
  std::map<int, Progress> m_progress;
  std::map<unsigned, QTimer*> m_timers;
  struct MenuEntry {
    unsigned flags;
    unsigned id;
    std::string text;
  };
  std::vector<MenuEntry> m_menu;
  std::optional<int> m_result;
};

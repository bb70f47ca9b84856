#pragma once
#include <cstdint>
#include <string>

#include "ui/dialog_window.h"

// Thin wrappers over one control of a running dialog, bound by id through
// DDX_Control. Unbound wrappers do nothing.
class CWnd {
 public:
  void Attach(IDialogWindow* window, int id) {
    m_window = window;
    m_id = id;
  }

  void EnableWindow(bool enable) {
    if (m_window != nullptr) {
      m_window->EnableControl(m_id, enable);
    }
  }
  void SetWindowText(const std::string& text) {
    if (m_window != nullptr) {
      m_window->SetControlText(m_id, text);
    }
  }

 protected:
  IDialogWindow* m_window = nullptr;
  int m_id = 0;
};

class CButton : public CWnd {};

class CEdit : public CWnd {
 public:
  // Selects [start, end) and scrolls the caret into view.
  void SetSel(int start, int end) {
    if (m_window == nullptr) {
      return;
    }
    m_window->SetEditSelection(m_id, start, end);
    m_window->ScrollCaret(m_id);
  }
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(std::uint16_t lower, std::uint16_t upper) {
    if (m_window != nullptr) {
      m_window->SetProgressRange(m_id, lower, upper);
    }
  }
  void SetPos(int position) {
    if (m_window != nullptr) {
      m_window->SetProgressPos(m_id, position);
    }
  }
};

// The window menu of a running dialog.
class CMenu {
 public:
  explicit CMenu(IDialogWindow& window) : m_window(window) {}
  void AppendMenu(unsigned flags, unsigned id = 0, const std::string& text = {}) {
    m_window.AppendMenu(flags, id, text);
  }

 private:
  IDialogWindow& m_window;
};

/*
 * Runs modal dialogs on an abstract host and moves data between a dialog's fields and its
 * controls. DoModal keeps the dialog on a stack of its thread for as long as the host runs it.
 * That stack gives a nested dialog its host and owner, and lets EndDialog end the dialogs running
 * over this one. Helpers that need the window do nothing or return an empty result while none is
 * attached.
 */
#include "ui/dialog.h"

#include <algorithm>
#include <vector>

#include "ui/application.h"

namespace {

struct RunningModal {
  IDialogHost* host;
  CDialog* dialog;
};

// The modal dialogs this thread runs, innermost last: a dialog run from a
// handler is modal over the one whose handler started it.
thread_local std::vector<RunningModal> t_modalStack;

}  // namespace

// Binds in both directions of the exchange; repeating it only stores the same window and id again.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  control.Attach(pDX->window, id);
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
  if (pDX->window == nullptr) {
    return;
  }
  if (pDX->saveAndValidate) {
    value = pDX->window->GetControlText(id);
  } else {
    pDX->window->SetControlText(id, value);
  }
}

CDialog::CDialog(const DialogTemplate& dialogTemplate) : m_template(dialogTemplate) {}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
  IDialogHost* host = nullptr;
  if (!t_modalStack.empty()) {
    host = t_modalStack.back().host;
  } else if (CWinApp* app = CWinApp::Current()) {
    host = &app->DialogHost();
  }
  return host != nullptr ? DoModal(*host) : -1;
}

int CDialog::DoModal(IDialogHost& host) {
  IDialogWindow* owner = nullptr;
  // Only a window of the same host can be the owner; across hosts the dialog runs without one.
  if (!t_modalStack.empty() && t_modalStack.back().host == &host) {
    owner = t_modalStack.back().dialog->m_window;
  }
  // Pushed before the host runs it, so that a dialog started from one of its handlers finds it as
  // the innermost.
  t_modalStack.push_back({&host, this});
  const int result = host.RunModal(*this, owner);
  t_modalStack.pop_back();
  return result;
}

void CDialog::AttachWindow(IDialogWindow* window) {
  m_window = window;
  // CMenu holds a reference to its window and cannot be pointed at another, so it is dropped and
  // built anew.
  m_systemMenu.reset();
  if (window != nullptr) {
    m_systemMenu.emplace(*window);
  }
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::OnCommand(int id) {
  if (id == IDOK) {
    OnOK();
  } else if (id == IDCANCEL) {
    OnCancel();
  }
}

void CDialog::OnTimer(unsigned /*nIDEvent*/) {}

void CDialog::OnSysCommand(unsigned /*nID*/, std::intptr_t /*lParam*/) {}

std::intptr_t CDialog::OnPostedMessage(const PostedMessage& /*message*/) {
  return 0;
}

void CDialog::OnCloseRefused() {}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

void CDialog::OnOK() {
  // False only when no window is attached; DoDataExchange has no way to refuse the data.
  if (UpdateData(true)) {
    EndDialog(IDOK);
  }
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

bool CDialog::UpdateData(bool saveAndValidate) {
  if (m_window == nullptr) {
    return false;
  }
  CDataExchange exchange{m_window, saveAndValidate};
  DoDataExchange(&exchange);
  return true;
}

void CDialog::EndDialog(int result) {
  // The dialogs running over this one end with it, innermost first: none
  // may outlive the window it was opened over (an About box left open when
  // the verdict ends the run would keep the process alive).
  const auto self = std::find_if(t_modalStack.begin(), t_modalStack.end(),
                                 [this](const RunningModal& running) { return running.dialog == this; });
  if (self != t_modalStack.end()) {
    // With A, B and C on the stack, ending A ends C, then B, then A below. Nothing is popped here:
    // each DoModal removes its own entry when RunModal returns.
    for (auto over = t_modalStack.end() - 1; over != self; --over) {
      if (over->dialog->m_window != nullptr) {
        over->dialog->m_window->EndDialog(IDCANCEL);
      }
    }
  }
  if (m_window != nullptr) {
    m_window->EndDialog(result);
  }
}

WindowHandle CDialog::GetSafeHwnd() const {
  return m_window != nullptr ? m_window->Handle() : WindowHandle{};
}

CMenu* CDialog::GetSystemMenu(bool /*revert*/) {
  return m_systemMenu ? &*m_systemMenu : nullptr;
}

CWnd* CDialog::GetDlgItem(int id) {
  if (m_window == nullptr || m_template.FindControl(id) == nullptr) {
    return nullptr;
  }
  // One wrapper serves all calls, so the next GetDlgItem rebinds the pointer returned here to
  // another control.
  m_dlgItem.Attach(m_window, id);
  return &m_dlgItem;
}

void CDialog::SetTimer(unsigned id, unsigned periodMs) {
  if (m_window != nullptr) {
    m_window->SetTimer(id, periodMs);
  }
}

void CDialog::SetIcon(const IconResource* icon, bool big) {
  if (m_window != nullptr && icon != nullptr) {
    m_window->SetIcon(*icon, big);
  }
}

int CDialog::MessageBox(const std::string& text, const std::string& caption, unsigned type,
                        const std::string& detail) {
  return m_window != nullptr ? m_window->MessageBox(text, caption, type, detail) : 0;
}

std::optional<std::string> CDialog::ChooseFile(const FileChooserRequest& request) {
  return m_window != nullptr ? m_window->ChooseFile(request) : std::nullopt;
}

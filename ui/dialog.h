#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/controls.h"
#include "ui/dialog_constants.h"
#include "ui/dialog_host.h"
#include "ui/dialog_template.h"
#include "ui/dialog_window.h"
#include "ui/window_handle.h"

// Direction of one data exchange between a dialog's fields and its controls.
struct CDataExchange {
  IDialogWindow* window = nullptr;
  bool saveAndValidate = false;  // true: controls to fields
};

void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
void DDX_Text(CDataExchange* pDX, int id, std::string& value);

// A modal dialog built from a template. A host creates its window, runs
// OnInitDialog before showing it, then delivers clicks, ticks, window-menu
// commands and posted messages to the handlers below until EndDialog.
class CDialog {
 public:
  explicit CDialog(const DialogTemplate& dialogTemplate);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  const DialogTemplate& Template() const { return m_template; }

  // Runs on the host of the innermost running modal dialog of this thread,
  // else on the application's host; -1 when there is neither.
  int DoModal();
  int DoModal(IDialogHost& host);

  // Called by hosts.
  void AttachWindow(IDialogWindow* window);
  virtual bool OnInitDialog();
  virtual void OnCommand(int id);  // BN_CLICKED from the control with this id
  virtual void OnTimer(unsigned nIDEvent);
  virtual void OnSysCommand(unsigned nID, std::intptr_t lParam);
  // Returns the handler's result; lParam of the window's handlers points at
  // message.payload.
  virtual std::intptr_t OnPostedMessage(const PostedMessage& message);
  // The close box or Escape was refused because CANCEL is disabled.
  virtual void OnCloseRefused();

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual void OnOK();
  virtual void OnCancel();

  bool UpdateData(bool saveAndValidate = true);
  // Ends this dialog, and first every dialog running modally over it.
  void EndDialog(int result);
  WindowHandle GetSafeHwnd() const;
  // The window menu of the running dialog; none before it runs.
  CMenu* GetSystemMenu(bool revert);
  CWnd* GetDlgItem(int id);
  void SetTimer(unsigned id, unsigned periodMs);
  void SetIcon(const IconResource* icon, bool big);
  int MessageBox(const std::string& text, const std::string& caption, unsigned type,
                 const std::string& detail = {});
  // Nothing when cancelled or when the dialog is not running.
  std::optional<std::string> ChooseFile(const FileChooserRequest& request);

 private:
  const DialogTemplate& m_template;
  IDialogWindow* m_window = nullptr;
  std::optional<CMenu> m_systemMenu;
  CWnd m_dlgItem;
};

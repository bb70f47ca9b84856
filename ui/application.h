#pragma once
#include "ui/dialog_host.h"

class CDialog;

// The application object: InitInstance runs the start-up and the main
// dialog. One exists at a time; dialogs run without a given host use its.
class CWinApp {
 public:
  explicit CWinApp(IDialogHost& host);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  static CWinApp* Current();
  IDialogHost& DialogHost() { return m_host; }

  // Returns true when the application wants a message loop of its own; this
  // layer has none, so Run ends either way.
  virtual bool InitInstance() = 0;
  int Run();

  CDialog* m_pMainWnd = nullptr;

 private:
  IDialogHost& m_host;
};

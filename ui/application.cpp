/*
 * Registers the latest application object as the current one and runs its start-up on request.
 */
#include "ui/application.h"

namespace {
CWinApp* g_current = nullptr;
}

CWinApp::CWinApp(IDialogHost& host) : m_host(host) {
  g_current = this;
}

CWinApp::~CWinApp() {
  if (g_current == this) {
    g_current = nullptr;
  }
}

CWinApp* CWinApp::Current() {
  return g_current;
}

int CWinApp::Run() {
  InitInstance();
  return 0;
}

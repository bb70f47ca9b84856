#include "app/kelvox_app.h"

#include <filesystem>
#include <system_error>

#include "app/app_directory.h"
#include "app/kelvox_dlg.h"
#include "app/unit_history_line.h"
#include "firmware/hex_file.h"

CKelvoxApp::CKelvoxApp(IDialogHost& host, IHidPlatform& platform, std::optional<std::string> firmwarePath,
                       std::string fileHint)
    : CWinApp(host),
      m_platform(platform),
      m_firmwarePath(std::move(firmwarePath)),
      m_strFileHint(std::move(fileHint)) {}

bool CKelvoxApp::InitInstance() {
  m_szAppDir = m_appDirectory.value_or(ExecutableDirectory());
  const std::string besideExecutable = m_szAppDir + HEX_FILE_NAME;
  CKelvoxDlg dlg(m_platform, m_firmwarePath.value_or(besideExecutable), m_strFileHint);
  std::error_code error;
  if (m_bOfferChooser && !m_firmwarePath && !std::filesystem::exists(besideExecutable, error)) {
    dlg.OfferFileChooser();
  }
  dlg.ObserveRun(m_observer);
  if (!m_historyPath.empty()) dlg.TellLastUpdate(LastUpdateFromHistory(m_platform, m_historyPath));
  dlg.ExpectFirmware(m_pin);
  dlg.FollowSigningPolicy(m_signing);
  m_pMainWnd = &dlg;
  dlg.DoModal(DialogHost());
  m_pMainWnd = nullptr;
  m_verdict = dlg.GetVerdict();
  return false;
}

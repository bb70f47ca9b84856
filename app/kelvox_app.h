#pragma once
#include <optional>
#include <string>

#include "app/kelvox_dlg.h"
#include "hid/hid_platform.h"
#include "ui/application.h"

// The application object: finds its own directory and runs the updater
// window once; when the window ends, the process ends.
class CKelvoxApp : public CWinApp {
 public:
  // firmwarePath: the firmware file's whole path; by default the file of its
  // fixed name in the executable's directory. fileHint: how this front end is
  // given another file, told when that one cannot be opened.
  CKelvoxApp(IDialogHost& host, IHidPlatform& platform, std::optional<std::string> firmwarePath = {},
             std::string fileHint = WINDOW_FILE_HINT);

  // Where no file was given and none of the fixed name lies beside the
  // executable, the window offers a file chooser (the desktop front ends).
  void OfferFileChooser() { m_bOfferChooser = true; }
  // Where the fixed-name file is looked for: the executable's directory
  // unless a test lays out its own.
  void UseAppDirectory(std::string directory) { m_appDirectory = std::move(directory); }

  // Told of the window's run as it goes.
  void ObserveRun(RunObserver observer) { m_observer = std::move(observer); }
  // The window logs what this history knows of the unit it opened
  // (CKelvoxDlg::TellLastUpdate); none by default.
  void KnowHistory(std::string path) { m_historyPath = std::move(path); }
  // The release the window's load must find (CKelvoxDlg::ExpectFirmware).
  void ExpectFirmware(FirmwarePin pin) { m_pin = std::move(pin); }
  // The signatures the window's load trusts and needs
  // (CKelvoxDlg::FollowSigningPolicy).
  void FollowSigningPolicy(SigningPolicy policy) { m_signing = std::move(policy); }

  bool InitInstance() override;
  const char* GetAppDirectory() const { return m_szAppDir.c_str(); }
  // What ended the window's run, once InitInstance has returned.
  RunVerdict GetVerdict() const { return m_verdict; }

 private:
  IHidPlatform& m_platform;
  std::optional<std::string> m_firmwarePath;
  std::string m_strFileHint;
  std::string m_szAppDir;
  std::optional<std::string> m_appDirectory;
  bool m_bOfferChooser = false;
  RunObserver m_observer;
  std::string m_historyPath;
  FirmwarePin m_pin;
  SigningPolicy m_signing;
  RunVerdict m_verdict = RunVerdict::None;
};

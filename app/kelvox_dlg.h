#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/file_chooser_filter.h"
#include "app/firmware_pin.h"
#include "app/run_phase.h"
#include "app/run_verdict.h"
#include "app/signing_policy.h"
#include "app/unit_history_line.h"
#include "app/version_info.h"
#include "hid/hid_platform.h"
#include "link/bootloader_link.h"
#include "ui/dialog.h"

inline constexpr std::int32_t STATUS_NONE = 0;
inline constexpr std::int32_t STATUS_FILE_FAILED = 1;
inline constexpr std::int32_t STATUS_OPEN_FAILED = 2;
inline constexpr std::int32_t STATUS_LINKED = 3;
// The window is up and the firmware file is to be chosen at the next tick.
inline constexpr std::int32_t STATUS_CHOOSE_FILE = 4;

// The verification asks the unit for its CRC until two answers agree, at
// most this many times.
inline constexpr int CRC_REQUESTS_MAX = 4;

inline constexpr unsigned TIMER_STATUS = 2;
inline constexpr unsigned TIMER_STATUS_PERIOD_MS = 300;

// The udev rule named in the hint logged when a unit was found but could not
// be opened; installed with the updater, built from packaging/.
inline constexpr const char* UDEV_RULE_NAME = "60-kelvox.rules";
// How the window's user gives it a firmware file, told when none was found.
inline constexpr const char* WINDOW_FILE_HINT =
    "Open the firmware file with Kelvox Updater, or start it as: Kelvox_Updater_Ver110 FILE.hex";
// Logged when the file chooser is cancelled; the window then ends.
inline constexpr const char* CHOOSER_CANCELLED_LINE = "No firmware file was chosen.";
// Logged once when the window is asked to close while the unit is written.
inline constexpr const char* CLOSE_REFUSED_LINE =
    "The window cannot be closed during the update: the unit would be left partly written. "
    "It closes by itself when the update has ended.";

// The updater window: loads the firmware file, opens the unit, and drives the
// update run from its handlers, one unit answer at a time.
class CKelvoxDlg : public CDialog {
 public:
  // platform reaches the unit; firmwarePath is the firmware file's whole
  // path; fileHint says how to give another when that one cannot be opened;
  // the link's retry schedule runs on clock.
  CKelvoxDlg(IHidPlatform& platform, std::string firmwarePath, std::string fileHint = WINDOW_FILE_HINT,
             IClock& clock = RealClock());

  void AppendLog(const std::string& line);
  // Where the machine's udev rules and records are looked up for the hint
  // on a unit that would not open ("/" unless a test lays out its own).
  void UseSystemRoot(std::string root) { m_systemRoot = std::move(root); }
  // Before the load, the window offers a file chooser once it is up; the
  // file chosen is loaded instead, and a cancelled chooser ends the window
  // with CHOOSER_CANCELLED_LINE, unit untouched and no box.
  void OfferFileChooser() { m_bOfferChooser = true; }
  // The release the file must be: checked against the bytes the load reads,
  // right at the load; a file that is not it is refused, the unit unopened.
  void ExpectFirmware(FirmwarePin pin) { m_pin = std::move(pin); }
  // The keys the load checks the signature beside the file against, and
  // whether one is needed: a file it refuses is refused there, unit
  // unopened; a good signature is logged under the file's line.
  void FollowSigningPolicy(SigningPolicy policy) { m_signing = std::move(policy); }
  // Told each phase as it begins, the file loaded and the bootloader's
  // version.
  void ObserveRun(RunObserver observer) { m_observer = std::move(observer); }
  // The line logged with what is known of the unit's last update, after its
  // bootloader's version.
  void TellLastUpdate(LastUpdateLine lastUpdate) { m_lastUpdate = std::move(lastUpdate); }
  // What ended the run; RunVerdict::None while the window has not ended.
  RunVerdict GetVerdict() const { return m_verdict; }

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  void OnTimer(unsigned nIDEvent) override;
  void OnSysCommand(unsigned nID, std::intptr_t lParam) override;
  std::intptr_t OnPostedMessage(const PostedMessage& message) override;
  void OnCloseRefused() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

 private:
  void PrepareUpdate();
  // Tells the observer of phase, then logs the line that begins it.
  void BeginPhase(UnitPhase phase, const char* line);
  // The file stage and the device stage.
  void LoadAndConnect();
  void ChooseAndLoad();
  // The load's own failure, or the pin's or signing policy's refusal of the
  // file it loaded.
  void LogLoadFailure(const std::optional<PinRefusal>& pinRefusal);
  void LogOpenFailure();
  void OnExecUpdate();
  std::intptr_t OnBootResponse(std::uintptr_t wParam, std::intptr_t lParam);
  std::intptr_t OnBootNoResponse(std::uintptr_t wParam, std::intptr_t lParam);
  // Logs text and shows it in the error box with detail beneath it; the
  // window then ends with verdict.
  void ReportFailure(RunVerdict verdict, const char* text, const std::string& detail);
  // A build of the run's next request was refused (the file changed since
  // it was checked): the run cannot be verified.
  void ReportRefusedBuild();
  // One answer to a CRC request (nullopt: it carried no CRC): the verdict
  // once two answers agree, else the next request, up to CRC_REQUESTS_MAX.
  void OnCrcAnswer(std::optional<std::uint16_t> unitCrc);
  void GiveVerdict(std::uint16_t unitCrc);

  const IconResource* m_hIcon;
  CBootloaderLink m_link;
  CEdit m_editLog;
  std::string m_strLog;
  CProgressCtrl m_progress;
  CButton m_btnExecUpdate;
  std::int32_t m_nStatus = STATUS_NONE;
  RunObserver m_observer;
  LastUpdateLine m_lastUpdate;
  FirmwarePin m_pin;
  SigningPolicy m_signing;
  std::string m_firmwarePath;
  std::string m_strFileHint;
  // Why the start failed and what to do, for the box the next tick shows.
  std::string m_strFailureDetail;
  std::string m_systemRoot = "/";
  RunVerdict m_startFailure = RunVerdict::None;  // the verdict that box ends the run with
  RunVerdict m_verdict = RunVerdict::None;
  // Payload bytes the answer being handled carries.
  std::size_t m_responseLength = 0;
  bool m_bOfferChooser = false;
  bool m_bCloseRefusalLogged = false;
  bool m_bEnding = false;  // a failure or verdict box is up; the window ends after it
  // The command whose answer moves the sequence on; 0 while none is awaited
  // (ready for EXEC UPDATE, or ending). Any other answer is not acted on.
  std::uint8_t m_awaitedCommand = 0;
  // The distinct CRCs the unit has answered so far, and how many CRC
  // requests it answered.
  std::uint16_t m_crcAnswers[CRC_REQUESTS_MAX] = {};
  std::size_t m_crcAnswerCount = 0;
  int m_crcRequestsAnswered = 0;
};

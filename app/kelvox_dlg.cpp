#include "app/kelvox_dlg.h"

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "app/about_dlg.h"
#include "app/failure_details.h"
#include "app/file_line.h"
#include "app/progress_scale.h"
#include "app/resource.h"
#include "app/resources.h"

namespace {

// Past the end of any log the run writes, so the caret lands at its end.
constexpr int LOG_CARET_POS = 0x7FFF;

}  // namespace

CKelvoxDlg::CKelvoxDlg(IHidPlatform& platform, std::string firmwarePath, std::string fileHint, IClock& clock)
    : CDialog(UPDATER_TEMPLATE),
      m_hIcon(LoadIcon(IDI_MAIN)),
      m_link(platform, clock),
      m_firmwarePath(std::move(firmwarePath)),
      m_strFileHint(std::move(fileHint)) {}

void CKelvoxDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // The log control is bound twice: its text goes through m_strLog, its caret through m_editLog.
  DDX_Control(pDX, IDC_LOG, m_editLog);
  DDX_Text(pDX, IDC_LOG, m_strLog);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDC_EXEC_UPDATE, m_btnExecUpdate);
}

bool CKelvoxDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CMenu* pSysMenu = GetSystemMenu(false)) {
    std::string strAboutMenu;
    LoadString(IDS_ABOUT_MENU, strAboutMenu);
    // An empty menu text leaves out the separator as well, so none stands without an item below
    // it.
    if (!strAboutMenu.empty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUT, strAboutMenu);
    }
  }
  SetIcon(m_hIcon, true);
  SetIcon(m_hIcon, false);
  // Without a chooser this loads the file and opens the unit before the method returns. No box is
  // put up from here: a failure only sets m_nStatus, and a timer tick reports it.
  PrepareUpdate();
  return true;
}

void CKelvoxDlg::AppendLog(const std::string& line) {
  m_strLog += line;
  m_strLog += "\r\n";
  // The control is refilled from the whole of m_strLog for each line, so the caret has to be put
  // back at the end afterwards.
  UpdateData(false);
  m_editLog.SetSel(LOG_CARET_POS, LOG_CARET_POS);
}

void CKelvoxDlg::PrepareUpdate() {
  // Stays disabled until the version answer arrives, so no erase can be requested from a unit that
  // has not answered yet.
  m_btnExecUpdate.EnableWindow(false);
  if (m_bOfferChooser) {
    // The chooser opens over the window once it is on screen.
    m_nStatus = STATUS_CHOOSE_FILE;
    SetTimer(TIMER_STATUS, TIMER_STATUS_PERIOD_MS);
    return;
  }
  LoadAndConnect();
}

void CKelvoxDlg::ChooseAndLoad() {
  const std::optional<std::string> chosen =
      CDialog::ChooseFile({FILE_CHOOSER_CAPTION,
                           FILE_CHOOSER_FILTER,
                           {std::begin(FILE_CHOOSER_PATTERNS), std::end(FILE_CHOOSER_PATTERNS)}});
  if (!chosen) {
    // The user chose to flash nothing: no failure to report, no box.
    AppendLog(CHOOSER_CANCELLED_LINE);
    m_verdict = RunVerdict::Cancelled;
    m_bEnding = true;
    OnCancel();
    return;
  }
  m_firmwarePath = *chosen;
  if (m_observer.fileChosen) m_observer.fileChosen(m_firmwarePath);
  LoadAndConnect();
}

void CKelvoxDlg::LoadAndConnect() {
  BeginPhase(UnitPhase::Loading, "Loading Hex file...");
  FirmwareFacts facts;
  m_link.TrustKeys(m_signing.trusted);
  const bool loaded = m_link.LoadHexFile(m_firmwarePath.c_str()) && m_link.GetFileFacts(facts);
  if (loaded && m_observer.fileLoaded) {
    m_observer.fileLoaded(facts);
  }
  std::optional<PinRefusal> pinRefusal = loaded ? CheckPin(facts, m_pin) : std::nullopt;
  if (loaded && !pinRefusal) pinRefusal = CheckSigning(facts.signature, m_signing);
  if (!loaded || pinRefusal) {
    LogLoadFailure(pinRefusal);
    m_nStatus = STATUS_FILE_FAILED;
    SetTimer(TIMER_STATUS, TIMER_STATUS_PERIOD_MS);
    return;
  }
  AppendLog("Hex file loaded successfully");
  AppendLog(FileLine(m_firmwarePath, facts.size, facts.checkLength, facts.checkCrc));
  if (const std::optional<std::string> signedLine = SignedLine(facts.signature)) AppendLog(*signedLine);

  BeginPhase(UnitPhase::Opening, "Open Device...");
  if (m_link.IsAttached()) {
    m_link.CloseDevice();
  }
  m_link.OpenDevice(KELVOX_USB_VENDOR_ID, KELVOX_USB_PRODUCT_ID, GetSafeHwnd());
  if (m_link.IsAttached()) {
    AppendLog("Device opened successfully");
    if (m_observer.unitOpened) m_observer.unitOpened(m_link.GetOpenedPath());
    // The first listed unit that opens is used, as ever; with several on the
    // bench the log says which.
    if (m_link.GetUnitsFound() > 1) {
      AppendLog(std::to_string(m_link.GetUnitsFound()) + " units found; opened " + m_link.GetOpenedPath());
    }
    BeginPhase(UnitPhase::Connecting, "Connecting Device...");
    m_link.StopWorker();
    m_link.StartWorker(GetSafeHwnd());
    m_awaitedCommand = BOOTCMD_VERSION;
    m_link.BuildCommand(BOOTCMD_VERSION, 30, 200);
    m_nStatus = STATUS_LINKED;
  } else {
    LogOpenFailure();
    m_nStatus = STATUS_OPEN_FAILED;
  }
  SetTimer(TIMER_STATUS, TIMER_STATUS_PERIOD_MS);
  UpdateData(false);
}

void CKelvoxDlg::LogLoadFailure(const std::optional<PinRefusal>& pinRefusal) {
  const std::string& cause = pinRefusal ? pinRefusal->cause : m_link.GetLoadFailure();
  if (!cause.empty()) {
    AppendLog(cause);
  }
  // A file that opened was refused for the line and fault the cause names,
  // or for not being the release pinned; one that did not open needs
  // another way in.
  const bool opened = pinRefusal || m_link.WasHexFileOpened();
  m_startFailure = opened ? RunVerdict::FileRefused : RunVerdict::FileMissing;
  m_strFailureDetail =
      opened ? CauseAndHint(FileNameOf(m_firmwarePath) + ", " + cause,
                            pinRefusal ? pinRefusal->hint
                                       : "The unit was not touched: copy or build the firmware file again, "
                                         "then start again.")
             : CauseAndHint(cause, m_strFileHint);
}

void CKelvoxDlg::LogOpenFailure() {
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X", static_cast<unsigned>(KELVOX_USB_VENDOR_ID),
                static_cast<unsigned>(KELVOX_USB_PRODUCT_ID));
  std::string cause;
  std::string hint;
  m_startFailure = RunVerdict::UnitMissing;
  switch (m_link.GetOpenOutcome()) {
    case HidOpenOutcome::NoUnitPresent:
      cause = std::string("No unit present (USB ") + ids + ")";
      hint = "Connect the unit while it runs its bootloader, then start again.";
      AppendLog(cause);
      break;
    case HidOpenOutcome::UnitNotOpenable:
      cause = "Unit found but could not be opened: " + m_link.GetOpenError();
      m_startFailure = RunVerdict::UnitNotOpenable;
      hint = AccessHint(DiagnoseNodeAccess(m_systemRoot, m_link.GetRefusedPath(), UDEV_RULE_NAME),
                        UDEV_RULE_NAME);
      AppendLog(cause);
      break;
    case HidOpenOutcome::UnitBusy:
      // Nothing was sent: the other process's update goes on unharmed.
      cause = m_link.GetOpenError();
      m_startFailure = RunVerdict::UnitBusy;
      hint = "Let that update end, then start again.";
      AppendLog(cause);
      break;
    case HidOpenOutcome::NoHidSupport:
      cause = "HID support is not available on this system";
      m_startFailure = RunVerdict::NoHidSupport;
      AppendLog(cause);
      break;
    case HidOpenOutcome::NotTried:
    case HidOpenOutcome::Opened:
      break;
  }
  m_strFailureDetail = CauseAndHint(cause, hint);
}

void CKelvoxDlg::OnCommand(int id) {
  if (id == IDC_EXEC_UPDATE) {
    OnExecUpdate();
  } else if (id == IDCANCEL) {
    // A verdict already reached is kept. The run's own endings set theirs and call OnCancel
    // directly, without passing through here.
    if (m_verdict == RunVerdict::None) {
      m_verdict = RunVerdict::Cancelled;
    }
    OnCancel();
  } else {
    CDialog::OnCommand(id);
  }
}

void CKelvoxDlg::OnTimer(unsigned nIDEvent) {
  if (nIDEvent == TIMER_STATUS) {
    switch (m_nStatus) {
      case STATUS_CHOOSE_FILE:
        // Cleared before the chooser opens, as in the failure cases before their box: a tick that
        // arrives while it is up finds STATUS_NONE and cannot open a second one.
        m_nStatus = STATUS_NONE;
        ChooseAndLoad();
        break;
      case STATUS_FILE_FAILED:
        m_nStatus = STATUS_NONE;
        ReportFailure(m_startFailure, "Hex file loading failed", m_strFailureDetail);
        break;
      case STATUS_OPEN_FAILED:
        m_nStatus = STATUS_NONE;
        ReportFailure(m_startFailure, "Device opened failed", m_strFailureDetail);
        break;
      case STATUS_LINKED: {
        std::int32_t position = 0;
        std::int32_t range = 0;
        m_link.GetProgress(position, range);
        // The bar's range holds 16 bits at most. Position 50000 of 100000 becomes 50000 * 65535 /
        // 100000 = 32767 of 65535, still about half.
        const BarProgress bar = ScaleProgress(position, range);
        m_progress.SetRange(0, bar.upper);
        m_progress.SetPos(bar.position);
        break;
      }
      default:
        break;
    }
  }
  CDialog::OnTimer(nIDEvent);
}

void CKelvoxDlg::OnSysCommand(unsigned nID, std::intptr_t lParam) {
  // Windows keeps the low four bits of a system command for itself, so they are masked off.
  // IDM_ABOUT can match only while its own low four bits are zero.
  if ((nID & 0xFFF0) == IDM_ABOUT) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

std::intptr_t CKelvoxDlg::OnPostedMessage(const PostedMessage& message) {
  // Once a verdict or failure box is up the window is ending: a late answer
  // must not put up a second box over it.
  if (m_bEnding) {
    return 1;
  }
  // Only news of the awaited command moves the sequence on.
  const bool fromLink = message.message == WM_BOOT_RESPONSE || message.message == WM_BOOT_NO_RESPONSE;
  // A repeated erase answer that arrives during the write is dropped here; let through, it would
  // request the write a second time. While 0 is awaited, all news from the link is dropped, such
  // as a second version answer before the button is pressed.
  if (fromLink && (m_awaitedCommand == 0 || message.wParam != m_awaitedCommand)) {
    return 1;
  }
  if (message.message == WM_BOOT_RESPONSE) {
    // The handlers read two payload bytes; bytes the answer did not carry
    // read as 0 and m_responseLength tells the truth.
    PostedMessage copy = message;
    for (std::size_t i = copy.payloadLength; i < 2; ++i) {
      copy.payload[i] = 0;
    }
    m_responseLength = copy.payloadLength;
    // The address points into the local copy, which lives until the handler returns, even while a
    // verdict box is up. The handler must not keep it.
    return OnBootResponse(copy.wParam, reinterpret_cast<std::intptr_t>(copy.payload.data()));
  }
  if (message.message == WM_BOOT_NO_RESPONSE) {
    return OnBootNoResponse(message.wParam, 0);
  }
  return CDialog::OnPostedMessage(message);
}

void CKelvoxDlg::OnCloseRefused() {
  if (!m_bCloseRefusalLogged && !m_bEnding) {
    m_bCloseRefusalLogged = true;
    AppendLog(CLOSE_REFUSED_LINE);
  }
}

void CKelvoxDlg::OnExecUpdate() {
  // Both buttons go off before the erase is requested: a second press would request another erase,
  // and cancelling now could leave the flash half done. Neither is enabled again, as the run ends
  // through OnCancel.
  m_btnExecUpdate.EnableWindow(false);
  if (CWnd* cancel = GetDlgItem(IDCANCEL)) {
    cancel->EnableWindow(false);
  }
  BeginPhase(UnitPhase::Erasing, "Erace Flash...");
  m_awaitedCommand = BOOTCMD_ERASE;
  m_link.BuildCommand(BOOTCMD_ERASE, 3, 5000);
}

std::intptr_t CKelvoxDlg::OnBootResponse(std::uintptr_t wParam, std::intptr_t lParam) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a posted answer carries its payload's address in lParam
  const auto* payload = reinterpret_cast<const std::uint8_t*>(lParam);
  const std::uint8_t byte0 = payload[0];
  const std::uint8_t byte1 = payload[1];
  switch (wParam) {
    case BOOTCMD_VERSION: {
      AppendLog("Device connected successfully");
      // Each byte as a signed number, as the unit's firmware counts them.
      const std::string version = std::to_string(static_cast<std::int8_t>(byte0)) + "." +
                                  std::to_string(static_cast<std::int8_t>(byte1));
      AppendLog("Bootloader Firmware Version: " + version);
      if (const std::string last = m_lastUpdate ? m_lastUpdate(m_link.GetOpenedPath()) : ""; !last.empty())
        AppendLog(last);
      if (m_observer.bootloader) m_observer.bootloader(version);
      m_awaitedCommand = 0;
      m_btnExecUpdate.EnableWindow(true);
      break;
    }
    case BOOTCMD_ERASE:
      AppendLog("Flash erased successfully");
      BeginPhase(UnitPhase::Writing, "Write Flash...");
      m_awaitedCommand = BOOTCMD_WRITE;
      if (!m_link.BuildCommand(BOOTCMD_WRITE, 3, 500)) {
        ReportRefusedBuild();
      }
      break;
    case BOOTCMD_WRITE:
      BeginPhase(UnitPhase::Written, "Programming completed");
      BeginPhase(UnitPhase::Verifying, "Verify Flash...");
      m_awaitedCommand = BOOTCMD_CRC;
      if (!m_link.BuildCommand(BOOTCMD_CRC, 3, 5000)) {
        ReportRefusedBuild();
      }
      break;
    case BOOTCMD_CRC:
      // An answer too short to carry a CRC proves nothing: asked again.
      OnCrcAnswer(m_responseLength >= 2 ? std::optional(static_cast<std::uint16_t>(byte0 + 256 * byte1))
                                        : std::nullopt);
      break;
    default:
      break;
  }
  return 1;
}

// No single answer gives the verdict: one that left the unit before its
// request (a late or unasked one) cannot be told from the answer by the
// host. Each answer is taken after its own request went out; the verdict
// falls when two of them agree, and answers that keep disagreeing fail the
// run.
void CKelvoxDlg::OnCrcAnswer(std::optional<std::uint16_t> unitCrc) {
  if (unitCrc) {
    for (std::size_t i = 0; i < m_crcAnswerCount; ++i) {
      if (m_crcAnswers[i] == *unitCrc) {
        GiveVerdict(*unitCrc);
        return;
      }
    }
    m_crcAnswers[m_crcAnswerCount++] = *unitCrc;
  }
  if (++m_crcRequestsAnswered == CRC_REQUESTS_MAX) {
    ReportFailure(RunVerdict::VerificationFailed, "Verification failed",
                  DisagreementDetail({m_crcAnswers, m_crcAnswerCount}, CRC_REQUESTS_MAX));
    return;
  }
  if (!m_link.BuildCommand(BOOTCMD_CRC, 3, 5000)) {
    ReportRefusedBuild();
  }
}

void CKelvoxDlg::GiveVerdict(std::uint16_t unitCrc) {
  const std::uint16_t toolCrc = m_link.GetImageCrc();
  m_bEnding = true;
  m_awaitedCommand = 0;
  if (unitCrc == toolCrc) {
    m_verdict = RunVerdict::Updated;
    AppendLog("Verification successfull");
    MessageBox("Update Success", KELVOX_CAPTION, MB_OK | MB_ICONINFORMATION);
  } else {
    m_verdict = RunVerdict::VerificationFailed;
    AppendLog("Verification failed");
    MessageBox("Verification failed", KELVOX_CAPTION, MB_OK | MB_ICONERROR, MismatchDetail(unitCrc, toolCrc));
  }
  OnCancel();
}

std::intptr_t CKelvoxDlg::OnBootNoResponse(std::uintptr_t wParam, std::intptr_t /*lParam*/) {
  // Only commands 1 to 4 can end the run by silence; SilenceDetail has a text for each number let
  // through.
  if (wParam == 0 || wParam > 4) {
    return 1;
  }
  // Whether the unit is still listed is asked before the box goes up, so the text describes the
  // moment of the silence and not a later one.
  ReportFailure(RunVerdict::NoResponse, "No Response from the device. Operation failed",
                SilenceDetail(wParam, m_link.IsOpenedUnitListed()));
  return 1;
}

void CKelvoxDlg::ReportRefusedBuild() {
  // The cause is logged ahead of the general line that ReportFailure adds; in the box it stands
  // beneath that line.
  AppendLog(m_link.GetLoadFailure());
  ReportFailure(RunVerdict::FileChanged, "Verification failed", m_link.GetLoadFailure());
}

// The observer hears of the phase before its line is logged: a parent that
// sees the line has the phase too, even if the process dies right after.
void CKelvoxDlg::BeginPhase(UnitPhase phase, const char* line) {
  if (m_observer.phase) m_observer.phase(phase);
  AppendLog(line);
}

void CKelvoxDlg::ReportFailure(RunVerdict verdict, const char* text, const std::string& detail) {
  // The state is set before the box goes up: with m_bEnding true, OnPostedMessage ignores what
  // arrives while the box waits. OnCancel comes last, so the window closes only after the user has
  // dismissed it.
  m_verdict = verdict;
  m_bEnding = true;
  m_awaitedCommand = 0;
  AppendLog(text);
  MessageBox(text, KELVOX_CAPTION, MB_OK | MB_ICONERROR, detail);
  OnCancel();
}

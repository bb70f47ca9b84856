#include "tools/window/window_record.h"

#include "line/verdict/exit_status.h"
#include "line/verdict/run_report.h"

WindowRecord::WindowRecord(IHidPlatform& platform, const std::string& firmwarePath,
                           const LineOptions& options)
    : m_platform(platform),
      m_started(std::chrono::steady_clock::now()),
      m_record(FirmwareRecord(firmwarePath)),
      m_history(options),
      m_inProcess(options.InProcessUnits()) {}

RunObserver WindowRecord::Observer() {
  RunObserver observer;
  observer.bootloader = [this](const std::string& version) { m_record.bootloader = version; };
  observer.fileLoaded = [this](const FirmwareFacts& facts) { NameFirmware(m_record, facts); };
  observer.fileChosen = [this](const std::string& path) {
    m_record.firmware = FirmwareRecord(path).firmware;
  };
  observer.unitOpened = [this](const std::string& path) {
    for (const HidInterfaceInfo& unit : m_platform.Enumerate()) {
      if (unit.path != path) continue;
      NameUnit(m_record, unit.usbPort, unit.serialNumber, m_inProcess);
    }
  };
  return observer;
}

bool WindowRecord::Write(RunVerdict verdict, std::string* why) {
  if (verdict == RunVerdict::None || verdict == RunVerdict::Cancelled) return true;
  CloseRecord(m_record, static_cast<int>(ExitForVerdict(verdict, false)), false, m_started);
  return m_history.Write(m_record, why);
}

#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/firmware_pin.h"
#include "app/run_phase.h"
#include "app/run_verdict.h"
#include "app/signing_policy.h"
#include "clock/clock.h"
#include "emulator/virtual_unit.h"
#include "hid/hid_platform.h"
#include "hid/platform_front.h"
#include "tests/hid/unit_lock_holder.h"
#include "tools/hexgen/hex_generator.h"
#include "ui/headless/headless_host.h"

// A firmware file written for one test, with what the generator knows of it.
struct FirmwareFile {
  std::string path;
  GeneratedHex hex;
};
FirmwareFile WriteFirmware(const std::string& name, HexGenOptions options = {});
std::string MissingFirmwarePath();

// A unit that is present but whose device node the user may not open.
class LockedUnit final : public IHidPlatform {
 public:
  bool IsAvailable() override { return true; }
  std::vector<HidInterfaceInfo> Enumerate() override { return m_unit.Enumerate(); }
  HidHandle Open(const std::string&, std::string* whyFailed) override {
    if (whyFailed != nullptr) {
      *whyFailed = "Permission denied";
    }
    return HID_NO_HANDLE;
  }
  bool WriteReport(HidHandle, const std::uint8_t*) override { return false; }
  int ReadReport(HidHandle, std::uint8_t*, int) override { return 0; }
  int DrainReport(HidHandle, std::uint8_t*, int) override { return 0; }
  void WakeReader(HidHandle) override {}  // nothing opens, so nothing waits
  void Close(HidHandle) override {}

 private:
  VirtualUnit m_unit;
};

// A unit that another process is updating: it locks as a real unit does
// (UnitLock, with a plain file standing for its node, which flock treats
// alike), and a second process holds that lock for as long as it lives.
class HeldUnit final : public PlatformFront {
 public:
  HeldUnit();
  ~HeldUnit() override;
  HeldUnit(const HeldUnit&) = delete;
  HeldUnit& operator=(const HeldUnit&) = delete;

  bool LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) override;

 private:
  explicit HeldUnit(const std::string& directory);

  std::string m_directory;
  VirtualUnit m_unit;  // listed under the file that stands for its node
  std::unique_ptr<UnitLockHolder> m_holder;
};

// The bar as one tick left it.
struct BarState {
  int upper = 0;
  int position = 0;
  friend bool operator==(const BarState&, const BarState&) = default;
};

// What one run of the updater window showed, as a user would have seen it.
struct UpdaterRecord {
  std::vector<std::string> lines;  // the log, line by line as appended
  std::string logText;             // the log control's whole text at the end
  int logSelectionStart = 0;       // the log's selection at the end
  int logSelectionEnd = 0;
  int logCaretScrolls = 0;  // times the log scrolled its caret into view
  std::vector<ShownMessageBox> boxes;
  std::vector<FileChooserRequest> choosers;  // the file choosers shown
  std::vector<BarState> bar;                 // after every setting of the bar's position
  bool execEverEnabled = false;
  bool buttonEnabledDuringRun = false;  // EXEC UPDATE or CANCEL enabled after the press
  int result = 0;
  RunVerdict verdict = RunVerdict::None;    // what the window recorded as the end
  std::optional<FirmwareFacts> fileLoaded;  // what the window told of its load
};

// Runs the updater window on the headless host with the real link and the
// given unit. With pressExec it presses EXEC UPDATE once it is enabled;
// drive, when given, replaces the real-time driver. Each run starts from the
// process-wide buffers of a fresh process; the link runs on clock (the
// unit's own clock is the unit's to be given).
class UpdaterHarness {
 public:
  bool pressExec = true;
  std::function<void(HeadlessWindow&)> drive;
  // The window's status timer ticks as soon as nothing is posted, rather
  // than every period: for a start that fails before any link runs, whose
  // first tick reports it.
  bool ticksAtOnce = false;
  // Called after each log line, bar change is seen; for tests that act mid-run.
  std::function<void(HeadlessWindow&, const std::string&)> onLine;
  std::function<void(HeadlessWindow&, const BarState&)> onBar;
  // When set, the window offers its file chooser, and this answers it.
  std::function<std::optional<std::string>(const FileChooserRequest&)> chooseFile;
  // Where the window looks up udev's rules and records: a machine with
  // none, unless a test lays one out.
  std::string systemRoot = testing::TempDir() + "kelvox-bare-machine";
  // The release the window's load must find.
  FirmwarePin pin;
  // The signatures it trusts and needs: none, and none needed, by default.
  SigningPolicy signing;
  // Told of the run too, beside the record's own hearing of the load.
  RunObserver observer;

  UpdaterRecord Run(IHidPlatform& platform, const std::string& firmwarePath, IClock& clock = RealClock());

 private:
  UpdaterRecord m_record;
  bool m_pressed = false;
  std::string m_pendingText;
  int m_positionSets = 0;
};

// Generous: the slowest run here (a silent bootloader) ends within 9 s.
inline constexpr std::chrono::seconds RUN_LIMIT{60};

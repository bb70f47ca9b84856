#include "tests/app/updater_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/kelvox_dlg.h"
#include "app/resource.h"

namespace {

// The test process's own folder for its files, removed when the process
// ends (by the process that made it, not by a child that inherits it).
class ProcessFolder {
 public:
  ProcessFolder() : m_owner(getpid()) {
    std::string pattern = testing::TempDir() + "kelvox_app_XXXXXX";
    // mkdtemp writes the final name into pattern itself. On failure m_path stays empty and the
    // destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern + "/";
  }
  ~ProcessFolder() {
    std::error_code ignored;
    if (getpid() == m_owner && !m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  ProcessFolder(const ProcessFolder&) = delete;
  ProcessFolder& operator=(const ProcessFolder&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  pid_t m_owner;
  std::string m_path;
};

// Returns a prefix, not a folder: the third call gives ".../2_", so "normal.hex" becomes
// ".../2_normal.hex" and two tests may use the same name.
std::string TestDirectory() {
  static const ProcessFolder folder;
  static std::atomic<int> counter{0};
  return folder.Path() + std::to_string(counter++) + "_";
}

}  // namespace

FirmwareFile WriteFirmware(const std::string& name, HexGenOptions options) {
  FirmwareFile file;
  std::string error;
  EXPECT_TRUE(GenerateHex(options, file.hex, &error)) << error;
  file.path = TestDirectory() + name;
  std::ofstream(file.path, std::ios::binary) << file.hex.text;
  return file;
}

// The numbered "absent" folder is not created, so opening the path fails.
std::string MissingFirmwarePath() {
  return TestDirectory() + "absent/Kelvox_Ver110_Main.hex";
}

namespace {

VirtualUnitOptions ListedAt(const std::string& path) {
  VirtualUnitOptions options;
  options.path = path;
  return options;
}

}  // namespace

HeldUnit::HeldUnit() : HeldUnit(TestDirectory() + "held") {}

HeldUnit::HeldUnit(const std::string& directory)
    : PlatformFront(m_unit), m_directory(directory), m_unit(ListedAt(directory + "/hidraw9")) {
  std::filesystem::create_directories(m_directory);
  // The file must exist before the holder starts, since it stands for the node to be locked.
  std::ofstream(m_directory + "/hidraw9").put('\0');
  m_holder = std::make_unique<UnitLockHolder>(m_directory, m_directory + "/hidraw9");
  EXPECT_TRUE(m_holder->Held()) << m_holder->Said();
}

HeldUnit::~HeldUnit() = default;

bool HeldUnit::LockUnit(const HidInterfaceInfo& unit, UnitLock& lock, UnitLockRefusal& refusal) {
  return UnitLock::Take(m_directory, unit.path, unit.usbPort, lock, refusal);
}

UpdaterRecord UpdaterHarness::Run(IHidPlatform& platform, const std::string& firmwarePath, IClock& clock) {
  ResetProcessBuffers();
  m_record = {};
  m_pressed = false;
  m_pendingText.clear();
  m_positionSets = 0;
  HeadlessHost host;
  HeadlessHooks& hooks = host.Hooks();
  hooks.textAppended = [this](HeadlessWindow& window, int id, std::string_view appended) {
    if (id != IDC_LOG) {
      return;
    }
    m_pendingText += appended;
    for (std::size_t end; (end = m_pendingText.find("\r\n")) != std::string::npos;) {
      const std::string line = m_pendingText.substr(0, end);
      m_pendingText.erase(0, end + 2);
      m_record.lines.push_back(line);
      if (onLine) {
        onLine(window, line);
      }
    }
  };
  hooks.controlChanged = [this](HeadlessWindow& window, int id) {
    const HeadlessControl& control = window.Control(id);
    if (id == IDC_PROGRESS) {
      // The window sets range then position; a state counts once its
      // position is set.
      if (control.positionSets != m_positionSets) {
        m_positionSets = control.positionSets;
        const BarState state{control.rangeUpper, control.position};
        m_record.bar.push_back(state);
        if (onBar) {
          onBar(window, state);
        }
      }
    } else if (id == IDC_EXEC_UPDATE || id == IDCANCEL) {
      if (m_pressed && control.enabled) {
        m_record.buttonEnabledDuringRun = true;
      }
      if (id == IDC_EXEC_UPDATE && control.enabled) {
        m_record.execEverEnabled = true;
        if (pressExec && !m_pressed) {
          m_pressed = true;
          window.PostClick(IDC_EXEC_UPDATE);
        }
      }
    }
  };
  hooks.messageBox = [this](HeadlessWindow&, const ShownMessageBox& box) {
    m_record.boxes.push_back(box);
    return IDOK;
  };
  hooks.drive = [this](HeadlessWindow& window) {
    if (drive) {
      drive(window);
    } else if (ticksAtOnce) {
      const auto limit = std::chrono::steady_clock::now() + RUN_LIMIT;
      while (!window.IsEnded() && std::chrono::steady_clock::now() < limit) {
        if (window.DeliverPostedClicks() || window.DeliverPosted()) continue;
        if (!window.Tick(TIMER_STATUS)) window.WaitPosted(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(window.IsEnded()) << "the window did not end";
    } else {
      EXPECT_TRUE(window.RunUntilEnded(RUN_LIMIT)) << "the window did not end";
    }
    const HeadlessControl& log = window.Control(IDC_LOG);
    m_record.logText = log.text;
    m_record.logSelectionStart = log.selectionStart;
    m_record.logSelectionEnd = log.selectionEnd;
    m_record.logCaretScrolls = log.caretScrolls;
  };
  if (chooseFile) {
    hooks.chooseFile = [this](HeadlessWindow&, const FileChooserRequest& request) {
      m_record.choosers.push_back(request);
      return chooseFile(request);
    };
  }
  CKelvoxDlg dlg(platform, firmwarePath, WINDOW_FILE_HINT, clock);
  dlg.UseSystemRoot(systemRoot);
  dlg.ExpectFirmware(pin);
  dlg.FollowSigningPolicy(signing);
  RunObserver told = observer;
  told.fileLoaded = [this, also = observer.fileLoaded](const FirmwareFacts& facts) {
    m_record.fileLoaded = facts;
    if (also) also(facts);
  };
  dlg.ObserveRun(told);
  if (chooseFile) {
    dlg.OfferFileChooser();
  }
  m_record.result = dlg.DoModal(host);
  m_record.verdict = dlg.GetVerdict();
  return m_record;
}

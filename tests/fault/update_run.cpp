#include "tests/fault/update_run.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/kelvox_dlg.h"
#include "app/resource.h"
#include "emulator/bootloader_model.h"
#include "link/bootloader_link.h"
#include "tests/fault/foreign_answers.h"
#include "tests/fault/queued_answers.h"
#include "tests/support/virtual_clock.h"
#include "ui/headless/headless_host.h"

namespace {

using namespace std::chrono_literals;

// Ends the process when the guarded run outlives its time: a hung update
// must fail loudly, not stall the suite.
class Watchdog {
 public:
  // what says which run this is; log gives the window's log so far.
  Watchdog(std::chrono::seconds limit, std::string what, std::function<std::string()> log)
      : m_what(std::move(what)), m_log(std::move(log)), m_thread([this, limit] { Watch(limit); }) {}
  ~Watchdog() {
    {
      // m_done changes under the lock, so the thread cannot miss it between testing the condition
      // and going to sleep.
      const std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    // The limit is real time, even when the update itself runs on a virtual clock. The condition
    // also covers a run that is done before the wait starts.
    if (!m_changed.wait_for(lock, limit, [this] { return m_done; })) {
      std::fprintf(stderr, "fault run did not end within %llds: %s\nits log:\n%s\n",
                   static_cast<long long>(limit.count()), m_what.c_str(), m_log().c_str());
      std::fflush(stderr);
      // Leaves without running destructors, which could block on the very threads that hang; the
      // temporary firmware file then stays behind.
      std::_Exit(70);
    }
  }

  std::string m_what;
  std::function<std::string()> m_log;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
  // Must stay the last member: the thread starts in the constructor and uses the mutex, the
  // condition and m_done, which have to exist by then.
  std::thread m_thread;
};

// Holds the firmware text in a temporary file for as long as the object lives. mkstemp picks a
// name not yet taken, so runs in parallel processes do not share a file.
class FirmwareFile {
 public:
  explicit FirmwareFile(const std::string& text) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kelvox-fault-XXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable buffer that ends in a
    // null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      std::perror("fault run: mkstemp");
      std::abort();
    }
    close(fd);
    m_path = name.data();
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the dialog opens the file.
    std::ofstream(m_path, std::ios::binary) << text;
  }
  ~FirmwareFile() { unlink(m_path.c_str()); }
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// The whole flash against what the file must leave: the generator's image
// in the image area, the boot flash as it was before the update.
bool FlashMatchesImage(const VirtualUnit& unit, const GeneratedHex& firmware,
                       const std::vector<std::uint8_t>& boot) {
  std::vector<std::uint8_t> image(BootloaderModel::IMAGE_SIZE);
  std::vector<std::uint8_t> bootNow(BootloaderModel::BOOT_SIZE);
  unit.Inspect([&](const BootloaderModel& model) {
    model.ReadFlash(BootloaderModel::IMAGE_BASE, BootloaderModel::IMAGE_SIZE, image.data());
    model.ReadFlash(BootloaderModel::BOOT_BASE, BootloaderModel::BOOT_SIZE, bootNow.data());
  });
  // Vectors of different sizes are unequal, so the generator's image must span the whole image
  // area, gaps included.
  return image == firmware.image && bootNow == boot;
}

// Puts an earlier firmware into the unit's flash, as the generator images it.
void LoadEarlierFirmware(VirtualUnit& unit, const HexGenOptions& options) {
  GeneratedHex earlier;
  std::string error;
  if (!GenerateHex(options, earlier, &error)) {
    std::fprintf(stderr, "fault run: earlier firmware: %s\n", error.c_str());
    std::abort();
  }
  // The image starts at IMAGE_BASE, while only the used range is loaded. With lowest 0x100 above
  // the base and highestEnd 0x300 above it, 0x200 bytes are taken from offset 0x100.
  const std::uint32_t offset = earlier.lowest - BootloaderModel::IMAGE_BASE;
  unit.Model().LoadFlash(earlier.lowest, earlier.image.data() + offset, earlier.highestEnd - earlier.lowest);
}

// The window's log as it grows, readable from the watchdog's thread.
class SharedLog {
 public:
  void Append(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    m_text.append(text);
  }
  std::string Text() const {
    const std::lock_guard lock(m_mutex);
    return m_text;
  }

 private:
  mutable std::mutex m_mutex;
  std::string m_text;
};

}  // namespace

UpdateOutcome RunUpdate(const FaultPlan& plan, std::chrono::seconds watchdog, bool virtualTime) {
  ResetProcessBuffers();
  VirtualClock virtualClock;
  IClock& clock = virtualTime ? static_cast<IClock&>(virtualClock) : RealClock();
  SharedLog log;
  const Watchdog guard(watchdog, plan.Describe(), [&log] { return log.Text(); });
  const auto began = std::chrono::steady_clock::now();
  const FirmwareFile file(plan.firmware.text);
  VirtualUnit unit(plan.unit, clock);
  if (plan.earlierFirmware) LoadEarlierFirmware(unit, *plan.earlierFirmware);
  std::vector<std::uint8_t> boot(BootloaderModel::BOOT_SIZE);
  unit.Model().ReadFlash(BootloaderModel::BOOT_BASE, BootloaderModel::BOOT_SIZE, boot.data());
  // The queued answer stands next to the unit, whose answers it drops or
  // cuts short; the hostile unit stands next to the tool, so that it judges
  // what is out of turn by what the tool has read.
  QueuedAnswers queued(unit, clock, plan.queued.value_or(QueuedAnswers::Shape{}));
  IHidPlatform& behindHostile = plan.queued ? static_cast<IHidPlatform&>(queued) : unit;
  ForeignAnswers hostile(behindHostile, plan.foreignEveryKthRead, plan.foreignPackets);
  IHidPlatform& platform = plan.foreignEveryKthRead > 0 ? static_cast<IHidPlatform&>(hostile) : behindHostile;
  UpdateOutcome outcome;

  HeadlessHooks hooks;
  hooks.textAppended = [&log](HeadlessWindow&, int id, std::string_view appended) {
    if (id == IDC_LOG) log.Append(appended);
  };
  hooks.messageBox = [&outcome](HeadlessWindow&, const ShownMessageBox& box) {
    if (outcome.boxes++ == 0) outcome.verdict = box.text;
    return IDOK;
  };
  hooks.drive = [&outcome](HeadlessWindow& window) {
    bool pressed = false;
    while (!window.IsEnded()) {
      window.RunUntilEnded(pressed ? 20ms : 1ms);
      if (!pressed && !window.IsEnded() && window.Control(IDC_EXEC_UPDATE).enabled) {
        pressed = true;
        window.Click(IDC_EXEC_UPDATE);
      }
    }
    outcome.ended = true;
  };
  {
    HeadlessHost host(std::move(hooks));
    CKelvoxDlg dialog(platform, file.Path(), WINDOW_FILE_HINT, clock);
    dialog.DoModal(host);
  }  // the window, its link and worker are gone before the flash is read
  outcome.flashMatches = FlashMatchesImage(unit, plan.firmware, boot);
  outcome.foreignAnswers = hostile.Handed();
  outcome.queuedApplied = queued.Applied();
  outcome.log = log.Text();
  outcome.took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  return outcome;
}

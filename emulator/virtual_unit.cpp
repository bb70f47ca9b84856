#include "emulator/virtual_unit.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "emulator/bootloader_model.h"
#include "emulator/usb_timing.h"

namespace {

using Clock = BootloaderModel::Clock;

constexpr std::size_t REPORT_DATA = 64;
// hidraw keeps this many input reports per open handle and drops newer ones.
constexpr std::size_t HANDLE_QUEUE_REPORTS = 64;

BootloaderFaults WithDeviceTimes(BootloaderFaults faults, bool usbTiming) {
  if (usbTiming) {
    if (faults.eraseTime == std::chrono::milliseconds::zero()) {
      faults.eraseTime = UNIT_ERASE_TIME;
    }
    if (faults.programTimePerPacket == std::chrono::milliseconds::zero()) {
      faults.programTimePerPacket = UNIT_PROGRAM_TIME_PER_PACKET;
    }
  }
  return faults;
}

// What the unit says of itself in a listing.
constexpr const char* VIRTUAL_MANUFACTURER = "Kelvox";
constexpr const char* VIRTUAL_PRODUCT = "Kelvox unit (virtual, bootloader)";
constexpr std::uint16_t VIRTUAL_RELEASE = 0x0110;

std::string ListedPath(const VirtualUnitOptions& options) {
  return options.path.empty() ? VirtualUnit::PATH : options.path;
}

enum class WakeEndsRead { No, Yes };

}  // namespace

struct VirtualUnit::State {
  struct InputReport {
    std::array<std::uint8_t, REPORT_DATA> data;
    Clock::time_point deliverAt;
  };
  struct OpenHandle {
    std::deque<InputReport> queue;
    bool wakePending = false;  // the next read ends at once
  };

  State(const VirtualUnitOptions& unitOptions, IClock& unitClock)
      : options(unitOptions),
        clock(unitClock),
        model(WithDeviceTimes(unitOptions.faults, unitOptions.usbTiming), unitClock) {}

  bool IsOpen(HidHandle handle) const { return handles.count(handle) != 0; }

  int Read(HidHandle handle, std::uint8_t* data64, int timeoutMs, WakeEndsRead wakeEnds);

  // Sends on, as input reports, the model's answers that are due by now, in
  // the order they fall due; in the timing model each takes the next free
  // 1 ms frame of the IN direction after it is due. An answer not yet due
  // stays with the model, so one due sooner can still pass it.
  void ForwardDueAnswers() {
    InputReport report;
    Clock::time_point due;
    const Clock::time_point now = clock.Now();
    while (model.NextAnswerDue().value_or(Clock::time_point::max()) <= now &&
           model.TakeAnswerReport(report.data.data(), due)) {
      report.deliverAt = due;
      if (options.usbTiming) {
        report.deliverAt = std::max(due, inFree) + USB_REPORT_FRAME_TIME;
        inFree = report.deliverAt;
      }
      for (auto& [handle, open] : handles) {
        if (open.queue.size() < HANDLE_QUEUE_REPORTS) {
          open.queue.push_back(report);
        }
      }
    }
  }

  void VanishNow() {
    vanished = true;
    for (auto& [handle, open] : handles) {
      open.queue.clear();
    }
    changed.notify_all();
  }

  const VirtualUnitOptions options;
  IClock& clock;
  mutable std::mutex mutex;
  std::condition_variable changed;
  BootloaderModel model;
  bool vanished = false;
  std::map<HidHandle, OpenHandle> handles;
  HidHandle nextHandle = 1;
  // When each direction of the bus is next free (timing model only).
  Clock::time_point outFree{};
  Clock::time_point inFree{};
};

VirtualUnit::VirtualUnit(const VirtualUnitOptions& options, IClock& clock)
    : m_state(std::make_unique<State>(options, clock)) {}

VirtualUnit::~VirtualUnit() = default;

BootloaderModel& VirtualUnit::Model() {
  return m_state->model;
}

const BootloaderModel& VirtualUnit::Model() const {
  return m_state->model;
}

void VirtualUnit::Inspect(const std::function<void(const BootloaderModel&)>& look) const {
  std::lock_guard lock(m_state->mutex);
  look(m_state->model);
}

void VirtualUnit::Vanish() {
  std::lock_guard lock(m_state->mutex);
  m_state->VanishNow();
}

bool VirtualUnit::IsAvailable() {
  return true;
}

std::vector<HidInterfaceInfo> VirtualUnit::Enumerate() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->vanished) {
    return {};
  }
  const VirtualUnitOptions& options = m_state->options;
  HidInterfaceInfo listed(ListedPath(options), options.vendorId, options.productId);
  listed.serialNumber = options.serialNumber;
  listed.manufacturer = VIRTUAL_MANUFACTURER;
  listed.product = VIRTUAL_PRODUCT;
  listed.releaseNumber = VIRTUAL_RELEASE;
  return {listed};
}

HidHandle VirtualUnit::Open(const std::string& path, std::string* whyFailed) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->vanished || path != ListedPath(m_state->options)) {
    if (whyFailed != nullptr) {
      *whyFailed = path + ": No such file or directory";
    }
    return HID_NO_HANDLE;
  }
  // What fell due before the open is not this handle's.
  m_state->ForwardDueAnswers();
  const HidHandle handle = m_state->nextHandle++;
  m_state->handles[handle];
  return handle;
}

bool VirtualUnit::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  State& state = *m_state;
  std::unique_lock lock(state.mutex);
  if (state.vanished || !state.IsOpen(handle) || report65[0] != 0) {
    return false;
  }
  Clock::time_point arrival = state.clock.Now();
  if (state.options.usbTiming) {
    // The write returns once its report has had its frame on the bus; the
    // unit has it from the end of that frame. A report written after the
    // last frame ended starts its own only then: however late the writer
    // comes, that time is the writer's.
    arrival = std::max(arrival, state.outFree) + USB_REPORT_FRAME_TIME;
    state.outFree = arrival;
    while (!state.vanished && state.clock.Now() < arrival) {
      state.clock.WaitUntil(lock, state.changed, arrival);
    }
    if (state.vanished || !state.IsOpen(handle)) {
      return false;
    }
  }
  state.model.Receive(report65 + 1, REPORT_DATA, arrival);
  const int vanishAfter = state.options.vanishAfterWritePackets;
  if (vanishAfter >= 0 && state.model.WriteRequestsReceived() > vanishAfter) {
    state.VanishNow();
    return false;
  }
  state.ForwardDueAnswers();
  state.changed.notify_all();
  return true;
}

int VirtualUnit::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  return m_state->Read(handle, data64, timeoutMs, WakeEndsRead::Yes);
}

int VirtualUnit::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  return m_state->Read(handle, data64, std::max(timeoutMs, 0), WakeEndsRead::No);
}

int VirtualUnit::State::Read(HidHandle handle, std::uint8_t* data64, int timeoutMs, WakeEndsRead wakeEnds) {
  State& state = *this;
  std::unique_lock lock(state.mutex);
  const bool forever = timeoutMs < 0;
  const Clock::time_point deadline = state.clock.Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (state.vanished || !state.IsOpen(handle)) {
      return 0;
    }
    state.ForwardDueAnswers();
    State::OpenHandle& open = state.handles[handle];
    if (wakeEnds == WakeEndsRead::Yes && open.wakePending) {
      open.wakePending = false;
      return 0;
    }
    std::deque<InputReport>& queue = open.queue;
    const Clock::time_point now = state.clock.Now();
    if (!queue.empty() && queue.front().deliverAt <= now) {
      std::memcpy(data64, queue.front().data.data(), REPORT_DATA);
      queue.pop_front();
      return static_cast<int>(REPORT_DATA);
    }
    if (!forever && now >= deadline) {
      return 0;
    }
    // Wake for the deadline, the next report's arrival, the model's next
    // answer, or any change (a wake among them), as a kernel wakes its
    // reader: an event at the time, and whatever the reader takes to run
    // after it is the reader's.
    std::optional<Clock::time_point> wake;
    if (!forever) {
      wake = deadline;
    }
    for (const std::optional<Clock::time_point> due :
         {queue.empty() ? std::nullopt : std::optional(queue.front().deliverAt),
          state.model.NextAnswerDue()}) {
      if (due) {
        wake = std::min(wake.value_or(*due), *due);
      }
    }
    if (wake) {
      state.clock.WaitUntil(lock, state.changed, *wake);
    } else {
      state.changed.wait(lock);
    }
  }
}

void VirtualUnit::WakeReader(HidHandle handle) {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->handles.find(handle);
  if (found == m_state->handles.end()) {
    return;
  }
  found->second.wakePending = true;
  m_state->changed.notify_all();
}

void VirtualUnit::Close(HidHandle handle) {
  std::lock_guard lock(m_state->mutex);
  m_state->handles.erase(handle);
  m_state->changed.notify_all();
}

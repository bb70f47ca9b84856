#include "link/bootloader_link.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "link/retry_clock.h"
#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"

namespace {

// One link per process, so these exist once: a second link with a running
// worker would share them. s_retryDeadline is used under the link's lock;
// s_dlePending belongs to the decoder on the worker thread and carries an
// escape from one report (and one frame) to the next.
std::atomic<bool> s_dlePending{false};
std::uint32_t s_retryDeadline = 0;

// The decoder restarts its buffer once this many bytes are gathered, so the
// longest packet it accepts is one byte shorter.
constexpr std::uint16_t RX_RESTART_LENGTH = 253;

// The worker's rest after a pass that neither read nor sent.
constexpr std::chrono::milliseconds WORKER_REST{1};

// Before the erase and the CRC request: no report for this long means no
// stale one is left on the bus or in the unit's IN endpoint, which the host
// polls every 1 ms frame; 3 ms holds two whole frames whatever the phase.
constexpr int QUIET_GAP_MS = 3;
// A unit that never falls quiet does not hold its request back for longer.
constexpr std::chrono::milliseconds QUIET_LIMIT{50};
// The kernel queues 64 reports per reader; a drain takes at most this many,
// so a unit that floods cannot hold a request back.
constexpr int DRAIN_REPORTS_MAX = 256;

}  // namespace

void ResetProcessBuffers() {
  s_dlePending = false;
  s_retryDeadline = 0;
  CBootloaderLink::ResetPacketBuffer();
  ResetFirmwareBuffers();
}

CBootloaderLink::CBootloaderLink(IHidPlatform& platform, IClock& clock)
    : m_clock(clock), m_hidDevice(platform) {}

CBootloaderLink::~CBootloaderLink() {
  StopWorker();
}

bool CBootloaderLink::LoadHexFile(const char* path) {
  const std::lock_guard lock(m_lock);
  m_fileOpened = false;
  m_fileLoaded = false;
  m_fileChanged = false;
  m_imageCrcBuilt = false;
  m_loadFailure.clear();
  std::string why;
  if (path == nullptr || !m_hexFile.LoadPath(path, &why)) {
    m_loadFailure = std::string("cannot open ") + (path != nullptr ? path : "(no path)");
    if (!why.empty()) {
      m_loadFailure += ": " + why;
    }
    return false;
  }
  m_fileOpened = true;
  std::string reason;
  if (!m_hexFile.Validate(&reason)) {
    m_loadFailure = reason.empty() ? std::string("the firmware file is not valid") : reason;
    return false;
  }
  m_fileLoaded = true;
  return true;
}

void CBootloaderLink::TrustKeys(TrustedKeys keys) {
  const std::lock_guard lock(m_lock);
  m_hexFile.TrustKeys(std::move(keys));
}

const std::string& CBootloaderLink::GetLoadFailure() const {
  return m_loadFailure;
}

bool CBootloaderLink::WasHexFileOpened() const {
  return m_fileOpened;
}

bool CBootloaderLink::GetFileFacts(FirmwareFacts& facts) const {
  const std::lock_guard lock(m_lock);
  return m_fileLoaded && m_hexFile.GetValidatedFacts(facts);
}

int CBootloaderLink::OpenDevice(int vendorId, int productId, WindowHandle window) {
  // The window is subscribed to no HID arrival or removal notices: nothing in
  // the tool acts on them, so the handle stops here.
  static_cast<void>(window);
  return m_hidDevice.OpenDevice(vendorId, productId);
}

int CBootloaderLink::IsAttached() const {
  return m_hidDevice.IsAttached();
}

void CBootloaderLink::CloseDevice() {
  m_hidDevice.CloseDevice();
}

HidOpenOutcome CBootloaderLink::GetOpenOutcome() const {
  return m_hidDevice.GetOpenOutcome();
}

int CBootloaderLink::GetUnitsFound() const {
  return m_hidDevice.GetUnitsFound();
}

const std::string& CBootloaderLink::GetOpenedPath() const {
  return m_hidDevice.GetOpenedPath();
}

bool CBootloaderLink::IsOpenedUnitListed() {
  return m_hidDevice.IsOpenedUnitListed();
}

const std::string& CBootloaderLink::GetOpenError() const {
  return m_hidDevice.GetOpenError();
}

const std::string& CBootloaderLink::GetRefusedPath() const {
  return m_hidDevice.GetRefusedPath();
}

void CBootloaderLink::StartWorker(WindowHandle window) {
  m_hTargetWnd = window;
  if (m_pWorker) {
    return;
  }
  m_stopRequested = false;
  m_pWorker = std::make_unique<std::thread>(&CBootloaderLink::WorkerProc, this);
}

// A thread that may hold the transport cannot be killed safely. Every
// transport call is bounded and the wake cuts the read short, so the worker
// ends its pass and leaves at once; join it rather than wait a fixed time.
void CBootloaderLink::StopWorker() {
  if (!m_pWorker) {
    return;
  }
  m_stopRequested = true;
  m_hidDevice.WakeReader();
  m_pWorker->join();
  m_pWorker.reset();
}

void CBootloaderLink::GetProgress(std::int32_t& position, std::int32_t& range) const {
  switch (m_command.load()) {
    case BOOTCMD_WRITE:
      position = m_recordsSent;
      range = m_hexFile.GetLineTotal();
      break;
    case BOOTCMD_VERSION:
    case BOOTCMD_ERASE:
    case BOOTCMD_CRC: {
      // The two counts are read one after the other while the worker may
      // change them; keep the position within the range.
      const std::int32_t total = m_triesTotal;
      const std::int32_t left = m_triesLeft;
      position = std::clamp(total - left, 0, total);
      range = total;
      break;
    }
    default:
      position = 0;
      range = 100;
      break;
  }
}

// A pass that moved a report goes straight on to the next: the 1 ms rest is
// only for a pass whose read brought nothing and that sent nothing, so that a
// unit whose reads fail at once cannot spin the worker. A request just sent
// is read for at once, and a worker asked to stop leaves without the rest.
void CBootloaderLink::WorkerProc(CBootloaderLink* link) {
  while (!link->m_stopRequested) {
    link->WorkerPass();
  }
}

void CBootloaderLink::WorkerPass() {
  const bool reportRead = ReceiveStep();
  const bool sent = TransmitStep();
  if (!reportRead && !sent && !m_stopRequested) {
    m_clock.SleepUntil(m_clock.Now() + WORKER_REST);
  }
}

bool CBootloaderLink::ReceiveStep() {
  std::uint8_t report[HID_REPORT_DATA_SIZE];
  const bool reportRead = ReadReport(report, HID_REPORT_DATA_SIZE) == HID_REPORT_DATA_SIZE;
  DecodeBytes(report, reportRead ? HID_REPORT_DATA_SIZE : 0);
  if (m_frameReceived) {
    m_frameReceived = false;
    DispatchResponse();
  } else if (m_noResponse) {
    m_noResponse = false;
    PostNoResponse();
  }
  return reportRead;
}

bool CBootloaderLink::TransmitStep() {
  const std::lock_guard lock(m_lock);
  bool sent = false;
  if (m_txState == TX_IDLE) {
    if (m_triesLeft > 0) {
      if (m_command == BOOTCMD_ERASE || m_command == BOOTCMD_CRC) {
        AwaitQuietLocked();
      }
      WriteFrame(m_txFrame, m_txLength);
      --m_triesLeft;
      m_txState = TX_WAITING;
      s_retryDeadline = TickCount(m_clock) + m_interval;
      sent = true;
    }
  } else if (m_triesLeft == 0) {
    m_noResponse = true;
    m_txState = TX_IDLE;
  } else if (DeadlinePassed(TickCount(m_clock), s_retryDeadline)) {
    s_retryDeadline = TickCount(m_clock) + m_interval;
    WriteFrame(m_txFrame, m_txLength);
    --m_triesLeft;
    sent = true;
  }
  // A frame built while an earlier one was still being tried goes out as
  // that one's next try: either way its request is out now.
  if (sent) {
    m_requestOut = true;
    if (m_command == BOOTCMD_WRITE && m_nextPacket == NextPacket::None) {
      PrepareNextWritePacket();
    }
  }
  return sent;
}

// Answers carry no sequence number, so an answer counts only while it can be
// the answer to the request in flight: its command byte is the current
// command, the current request has gone out, and no answer to it was taken
// yet. Anything else (a late or repeated answer to an earlier try or
// command, a stray frame) is not acted on: it would move the sequence on, or
// give the verdict, for a request the unit never saw. What the transport held
// when the request went out never gets here: the send drains it first. An
// answer too short to carry what its command is read for is no answer
// either; the tries go on.
void CBootloaderLink::DispatchResponse() {
  const std::uint8_t command = m_rxBuffer[0];
  const auto payloadLength = static_cast<std::uint16_t>(m_rxLength - 3u);
  {
    // Decided under the lock that the window's builds take, so that the
    // window cannot build its next command between the check and the action.
    const std::lock_guard lock(m_lock);
    if (command != m_command || !m_requestOut || payloadLength < AnswerPayloadNeeded(command)) {
      return;
    }
    ClearRetry();
    if (command == BOOTCMD_WRITE && ContinueWritePhaseLocked() == WritePhase::NextPacketBuilt) {
      return;
    }
  }
  // The window gets its own copy of the payload (between command byte and
  // CRC), so later reports cannot change it under the window.
  PostMessage(m_hTargetWnd, WM_BOOT_RESPONSE, command, m_rxBuffer + 1, payloadLength);
}

void CBootloaderLink::PostNoResponse() {
  std::uint8_t command = 0;
  {
    const std::lock_guard lock(m_lock);
    m_requestOut = false;  // the window hears of the silence; a late answer changes nothing
    command = m_command;
  }
  if (command >= BOOTCMD_VERSION && command <= BOOTCMD_CRC) {
    PostMessage(m_hTargetWnd, WM_BOOT_NO_RESPONSE, command);
  }
}

// The accepted answer ends the tries, and drops a no-answer notice not yet
// posted: the answer came, if late. The caller holds m_lock.
void CBootloaderLink::ClearRetry() {
  m_txState = TX_IDLE;
  m_triesLeft = 0;
  m_noResponse = false;
  m_requestOut = false;
}

void CBootloaderLink::DecodeBytes(const std::uint8_t* data, std::uint16_t count) {
  while (count > 0 && !m_frameReceived) {
    --count;
    if (m_rxLength >= RX_RESTART_LENGTH) {
      m_rxLength = 0;
    }
    const std::uint8_t b = *data++;
    const bool escaped = s_dlePending.load(std::memory_order_relaxed);
    const bool control = NeedsEscape(b);
    if (m_awaitingSoh) {
      // The rest of a frame begun before the send: skipped, its escapes
      // followed, so that an escaped 0x01 in it starts no frame.
      s_dlePending.store(b == FRAME_DLE && !escaped, std::memory_order_relaxed);
      if (b == FRAME_SOH && !escaped) {
        m_awaitingSoh = false;
        m_rxLength = 0;
      }
      continue;
    }
    if (!control || escaped) {
      // An ordinary byte, or a control byte taken literally behind a DLE; a
      // DLE before an ordinary byte is simply dropped.
      m_rxBuffer[m_rxLength++] = b;
      s_dlePending.store(false, std::memory_order_relaxed);
    } else if (b == FRAME_SOH) {
      m_rxLength = 0;
    } else if (b == FRAME_DLE) {
      s_dlePending.store(true, std::memory_order_relaxed);
    } else if (m_rxLength >= 3) {
      const std::uint16_t carried =
          static_cast<std::uint16_t>(m_rxBuffer[m_rxLength - 2] | (m_rxBuffer[m_rxLength - 1] << 8));
      m_frameReceived = Crc16(m_rxBuffer, m_rxLength - 2u) == carried;
    }
  }
}

// Right before the last report of a request goes out, whatever the transport
// holds is taken in as stale: it arrived before the request, so it cannot be
// the request's answer. A drain before each earlier report would change
// nothing: no answer to the request can come before its last report; what
// such a drain took is still queued for this one (or dropped by a kernel
// queue that is full), stale and never acted on either way; and every drain
// ends with the decoder reset, so this one leaves it as all of them would.
// A frame of ten reports so costs one read of an empty queue, not ten. The
// caller holds m_lock, so no build of the window's comes between the drain
// and the send.
int CBootloaderLink::WriteFrame(const std::uint8_t* data, int length) {
  int reportsLeft = (length + HID_REPORT_DATA_SIZE - 1) / HID_REPORT_DATA_SIZE;
  return m_hidDevice.WriteFrame(data, length, [this, &reportsLeft] {
    if (--reportsLeft == 0) DrainStaleLocked();
  });
}

void CBootloaderLink::DrainStaleLocked() {
  std::uint8_t report[HID_REPORT_DATA_SIZE];
  for (int taken = 0; taken < DRAIN_REPORTS_MAX && m_hidDevice.DrainReport(report, 0) == HID_REPORT_DATA_SIZE;
       ++taken) {
    TakeStale(report);
  }
  // A frame begun before the send is stale as well: its rest, with or
  // without the SOH that began it, must not become an answer after the send.
  // Only a frame whose SOH comes after the drain can be one.
  m_rxLength = 0;
  s_dlePending.store(false, std::memory_order_relaxed);
  m_awaitingSoh = true;
}

// The drain sees only what the kernel holds; a stale report can still be on
// the bus or waiting in the unit's IN endpoint for its next poll. Before the
// two requests whose answers cannot be undone, the erase and the CRC request
// whose answer gives the verdict, wait until none has come for a few frames.
void CBootloaderLink::AwaitQuietLocked() {
  const IClock::TimePoint giveUp = m_clock.Now() + QUIET_LIMIT;
  std::uint8_t report[HID_REPORT_DATA_SIZE];
  while (m_hidDevice.DrainReport(report, QUIET_GAP_MS) == HID_REPORT_DATA_SIZE) {
    TakeStale(report);
    if (m_stopRequested || m_clock.Now() >= giveUp) {
      break;
    }
  }
}

// Decoded as any report is, and what it completes is dropped: nothing that
// arrived before the request is acted on.
void CBootloaderLink::TakeStale(const std::uint8_t* report) {
  DecodeBytes(report, HID_REPORT_DATA_SIZE);
  m_frameReceived = false;
}

int CBootloaderLink::ReadReport(std::uint8_t* buffer, int capacity) {
  return m_hidDevice.ReadReport(buffer, capacity);
}

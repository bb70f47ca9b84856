#include "link/bootloader_link.h"

#include <algorithm>
#include <chrono>

#include "link/crc16.h"
#include "link/frame_encoding.h"
#include "link/retry_clock.h"

namespace {

// One link per process, so these exist once: a second link with a running
// worker would share them. s_packet and s_retryDeadline are used under the
// link's lock; s_dlePending belongs to the decoder on the worker thread and
// carries an escape from one report (and one frame) to the next.
std::uint8_t s_packet[TX_PACKET_SIZE];
std::atomic<bool> s_dlePending{false};
std::uint32_t s_retryDeadline = 0;

// The decoder restarts its buffer once this many bytes are gathered, so the
// longest packet it accepts is one byte shorter.
constexpr std::uint16_t RX_RESTART_LENGTH = 253;

// The two CRC bytes in a frame: both plain, or both escaped.
constexpr std::uint32_t FRAMED_CRC_MIN = 2;
constexpr std::uint32_t FRAMED_CRC_MAX = 4;

constexpr const char* FILE_CHANGED =
    "The firmware file changed after it was checked: flash the unit again from an unchanged file";

// Frame bytes the packet CRC takes: each byte escaped or not.
std::uint32_t FramedCrcLength(std::uint16_t crc) {
  return FRAMED_CRC_MIN + (NeedsEscape(static_cast<std::uint8_t>(crc)) ? 1 : 0) +
         (NeedsEscape(static_cast<std::uint8_t>(crc >> 8)) ? 1 : 0);
}

std::uint32_t AppendLe(std::uint8_t* packet, std::uint32_t n, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    packet[n++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return n;
}

}  // namespace

CBootloaderLink::CBootloaderLink(IHidPlatform& platform) : m_hidDevice(platform) {}

CBootloaderLink::~CBootloaderLink() {
  StopWorker();
}

bool CBootloaderLink::LoadHexFile(const char* path) {
  const std::lock_guard lock(m_lock);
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
  std::string reason;
  if (!m_hexFile.Validate(&reason)) {
    m_loadFailure = reason.empty() ? std::string("the firmware file is not valid") : reason;
    return false;
  }
  m_fileLoaded = true;
  return true;
}

const std::string& CBootloaderLink::GetLoadFailure() const {
  return m_loadFailure;
}

int CBootloaderLink::OpenDevice(int vendorId, int productId, WindowHandle window) {
  return m_hidDevice.OpenDevice(vendorId, productId, window);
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

const std::string& CBootloaderLink::GetOpenError() const {
  return m_hidDevice.GetOpenError();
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

bool CBootloaderLink::BuildCommand(std::uint8_t command, std::uint16_t tries, std::uint16_t interval) {
  bool built = false;
  {
    const std::lock_guard lock(m_lock);
    built = BuildLocked(command, tries, interval);
  }
  // The new frame goes out now, not when the worker's read runs out.
  m_hidDevice.WakeReader();
  return built;
}

bool CBootloaderLink::BuildLocked(std::uint8_t command, std::uint16_t tries, std::uint16_t interval) {
  m_txLength = 0;
  m_command = command;
  m_requestOut = false;
  std::uint32_t n = 0;
  switch (command) {
    case BOOTCMD_VERSION:
    case BOOTCMD_ERASE:
      s_packet[n++] = command;
      break;
    case BOOTCMD_WRITE:
      s_packet[n++] = command;
      if (!PackWriteRecords(n)) {
        return false;
      }
      break;
    case BOOTCMD_CRC: {
      std::uint32_t start = 0;
      std::uint32_t length = 0;
      std::uint16_t crc = 0;
      if (!BuildCheckedImage(start, length, crc)) {
        return false;
      }
      s_packet[n++] = command;
      n = AppendLe(s_packet, n, start, 4);
      n = AppendLe(s_packet, n, length, 4);
      n = AppendLe(s_packet, n, crc, 2);
      break;
    }
    default:
      return false;
  }
  n = AppendPacketCrc(s_packet, n);
  EncodeFrame(s_packet, n, m_txFrame, m_txLength);
  m_triesLeft = tries;
  m_triesTotal = tries;
  m_interval = interval;
  return true;
}

// Fills s_packet behind its command byte with the records of one write
// packet: the held record or the first read (nothing there ends the phase),
// then up to ten more reads. A record that would overflow the packet or the
// frame ends the packet early and is held for the next one.
bool CBootloaderLink::PackWriteRecords(std::uint32_t& n) {
  if (!m_fileLoaded) {
    return false;
  }
  if (m_rewindOnWrite) {
    if (!m_hexFile.Rewind()) {
      return false;
    }
    m_heldLength = 0;
    m_recordsSent = 0;
  }
  if (m_heldLength == 0) {
    m_heldLength = m_hexFile.ReadRecord(m_heldRecord, WRITE_RECORD_LINE_LIMIT);
    if (m_heldLength == 0) {
      m_recordsSent = m_hexFile.GetRecordIndex();
      // The whole file has gone out: it must have been the text checked.
      if (!m_hexFile.FinishPass()) {
        NoteFileChanged();
      }
      return false;
    }
  }
  std::uint32_t frameLength = EncodedFrameLength(s_packet, n);
  std::uint32_t lastRecord = n;
  bool crcMayNotFit = false;
  for (int read = 0; read < WRITE_RECORDS_PER_PACKET && !crcMayNotFit; ++read) {
    if (read > 0) {
      m_heldLength = m_hexFile.ReadRecord(m_heldRecord, WRITE_RECORD_LINE_LIMIT);
      if (m_heldLength == 0) {
        continue;  // not a record: it adds nothing, the reads go on
      }
    }
    const std::uint32_t framedRecord = EncodedFrameLength(m_heldRecord, m_heldLength) - 2;
    if (n + m_heldLength + 2 > TX_PACKET_SIZE ||
        frameLength + framedRecord + FRAMED_CRC_MIN > TX_FRAME_SIZE) {
      break;  // the first record always fits, so the packet is never empty
    }
    // Past this point no further record can fit, whatever the CRC.
    crcMayNotFit = frameLength + framedRecord + FRAMED_CRC_MAX > TX_FRAME_SIZE;
    lastRecord = n;
    std::copy_n(m_heldRecord, m_heldLength, s_packet + n);
    n += m_heldLength;
    frameLength += framedRecord;
    m_heldLength = 0;
  }
  // Only the finished CRC says whether its escapes leave room for the last
  // record; if not, that record leads the next packet.
  if (crcMayNotFit && frameLength + FramedCrcLength(Crc16(s_packet, n)) > TX_FRAME_SIZE) {
    m_heldLength = static_cast<std::uint16_t>(n - lastRecord);
    std::copy_n(s_packet + lastRecord, m_heldLength, m_heldRecord);
    n = lastRecord;
  }
  m_recordsSent = m_hexFile.GetRecordIndex() - (m_heldLength > 0 ? 1 : 0);
  return true;
}

// The image the CRC request and the verdict rest on. False, with the reason
// kept, when the file no longer holds the text that passed validation.
bool CBootloaderLink::BuildCheckedImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  if (!m_fileLoaded || m_fileChanged) {
    return false;
  }
  m_hexFile.BuildImage(start, length, crc);
  m_heldLength = 0;  // the image build moved the file
  if (!m_hexFile.FinishPass()) {
    NoteFileChanged();
    return false;
  }
  m_imageCrc = crc;
  m_imageCrcBuilt = true;
  return true;
}

void CBootloaderLink::NoteFileChanged() {
  m_fileChanged = true;
  m_loadFailure = FILE_CHANGED;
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

// The CRC the CRC request carried: its build proved the file unchanged, so
// building the image again would give the same value.
std::uint16_t CBootloaderLink::GetImageCrc() {
  const std::lock_guard lock(m_lock);
  if (!m_imageCrcBuilt) {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    if (!BuildCheckedImage(start, length, crc)) {
      return 0;
    }
  }
  return m_imageCrc;
}

// A pass that moved a report goes straight on to the next: the 1 ms rest is
// only for a read that brought nothing, so that a unit whose reads fail at
// once cannot spin the worker.
void CBootloaderLink::WorkerProc(CBootloaderLink* link) {
  while (!link->m_stopRequested) {
    const bool reportRead = link->ReceiveStep();
    link->TransmitStep();
    if (!reportRead) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

void CBootloaderLink::TransmitStep() {
  const std::lock_guard lock(m_lock);
  if (m_txState == TX_IDLE) {
    if (m_triesLeft > 0) {
      WriteFrame(m_txFrame, m_txLength);
      m_requestOut = true;
      --m_triesLeft;
      m_txState = TX_WAITING;
      s_retryDeadline = TickCount() + m_interval;
    }
  } else if (m_triesLeft == 0) {
    m_noResponse = true;
    m_txState = TX_IDLE;
  } else if (DeadlinePassed(TickCount(), s_retryDeadline)) {
    s_retryDeadline = TickCount() + m_interval;
    WriteFrame(m_txFrame, m_txLength);
    --m_triesLeft;
  }
}

// Answers carry no sequence number, so an answer counts only while it can be
// the answer to the request in flight: its command byte is the current
// command, the current request has gone out, and no answer to it was taken
// yet. Anything else (a late or repeated answer to an earlier try or
// command, an answer read before its request was sent, a stray frame) is
// not acted on: it would move the sequence on, or give the verdict, for a
// request the unit never saw.
void CBootloaderLink::DispatchResponse() {
  const std::uint8_t command = m_rxBuffer[0];
  {
    // Decided under the lock that the window's builds take, so that the
    // window cannot build its next command between the check and the action.
    const std::lock_guard lock(m_lock);
    if (command != m_command || !m_requestOut) {
      return;
    }
    ClearRetry();
    if (command == BOOTCMD_WRITE && ContinueWritePhaseLocked() == WritePhase::NextPacketBuilt) {
      return;
    }
  }
  // The window gets its own copy of the payload (between command byte and
  // CRC), so later reports cannot change it under the window.
  PostMessage(m_hTargetWnd, WM_BOOT_RESPONSE, command, m_rxBuffer + 1, m_rxLength - 3u);
}

// After an accepted write answer: the next packet, from where the file
// stands, or the end of the phase.
CBootloaderLink::WritePhase CBootloaderLink::ContinueWritePhaseLocked() {
  m_rewindOnWrite = false;
  const bool built = BuildLocked(BOOTCMD_WRITE, m_triesTotal, m_interval);
  m_rewindOnWrite = true;
  return built ? WritePhase::NextPacketBuilt : WritePhase::Ended;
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

int CBootloaderLink::WriteFrame(const std::uint8_t* data, int length) {
  return m_hidDevice.WriteFrame(data, length);
}

int CBootloaderLink::ReadReport(std::uint8_t* buffer, int capacity) {
  return m_hidDevice.ReadReport(buffer, capacity);
}

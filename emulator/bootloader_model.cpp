#include "emulator/bootloader_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "protocol/bootloader_commands.h"
#include "protocol/frame_encoding.h"

namespace {

constexpr std::size_t REPORT_DATA = 64;
constexpr std::uint8_t REPORT_FILL = 0xFF;
// Longest answer packet: command byte, two payload bytes, CRC.
constexpr std::size_t ANSWER_PACKET_MAX = 5;
// CRC request payload: start address and length, each four bytes.
constexpr std::size_t CRC_REQUEST_RANGE = 8;

// The casts come before the shifts because a byte promotes to signed int, where a top byte of 0x80
// or more would reach the sign bit. Bytes 00 10 00 9D give 0x9D001000.
std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  return bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8 | static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

// With k = 3 this holds for 3, 6 and 9; a k of 0 turns the fault off and never reaches the
// division.
bool IsKth(int number, int k) {
  return k > 0 && number % k == 0;
}

}  // namespace

BootloaderModel::BootloaderModel(BootloaderFaults faults, const IClock& clock)
    : m_clock(clock), m_faults(std::move(faults)) {}

void BootloaderModel::Reset(BootloaderFaults faults) {
  // The boot flash takes no writes, so only a preset or the changed-byte
  // fault can have altered it; an erase costs what was written since the last.
  m_flash.EraseImageArea();
  if (m_bootChanged) {
    m_flash.EraseBootArea();
  }
  m_bootChanged = false;
  m_faults = std::move(faults);
  m_decoder = UnitFrameDecoder();
  m_bases = {};
  m_written = {};
  m_lastWritePacket.clear();
  m_unaskedRest.clear();
  m_flashCorrupted = false;
  m_answers.clear();
  m_busyUntil = {};
  m_requests = 0;
  m_answersMade = 0;
  m_unaskedSent = 0;
  m_erases = 0;
  m_writesProgrammed = 0;
  m_writeRequests = 0;
}

void BootloaderModel::Receive(const std::uint8_t* data, std::size_t length) {
  Receive(data, length, m_clock.Now());
}

// The decoder keeps its state between calls, so a packet may come in pieces; packets finished
// within one call share its arrival time.
void BootloaderModel::Receive(const std::uint8_t* data, std::size_t length, Clock::time_point arrival) {
  for (std::size_t i = 0; i < length; ++i) {
    if (m_decoder.Take(data[i])) {
      HandlePacket(m_decoder.Packet(), m_decoder.Length(), arrival);
    }
  }
}

bool BootloaderModel::PopAnswerReport(std::uint8_t* data64) {
  if (m_answers.empty() || m_answers.front().due > m_clock.Now()) {
    return false;
  }
  Clock::time_point due;
  return TakeAnswerReport(data64, due);
}

// Takes the front report even before it is due and leaves the waiting to the caller. On an empty
// queue neither output is touched.
bool BootloaderModel::TakeAnswerReport(std::uint8_t* data64, Clock::time_point& due) {
  if (m_answers.empty()) {
    return false;
  }
  std::memcpy(data64, m_answers.front().data.data(), REPORT_DATA);
  due = m_answers.front().due;
  m_answers.pop_front();
  return true;
}

std::optional<BootloaderModel::Clock::time_point> BootloaderModel::NextAnswerDue() const {
  if (m_answers.empty()) {
    return std::nullopt;
  }
  return m_answers.front().due;
}

bool BootloaderModel::ReadFlash(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const {
  return m_flash.Read(address, length, out);
}

bool BootloaderModel::LoadFlash(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  // Set whatever the address and even if the load fails, so that Reset never misses a changed boot
  // area.
  m_bootChanged = true;
  return m_flash.Load(address, data, length);
}

void BootloaderModel::WatchRequests(std::function<void(std::uint8_t command)> watcher) {
  m_requestWatcher = std::move(watcher);
}

int BootloaderModel::RequestsReceived() const {
  return m_requests;
}
int BootloaderModel::EraseCount() const {
  return m_erases;
}
int BootloaderModel::WritePacketsProgrammed() const {
  return m_writesProgrammed;
}
int BootloaderModel::WriteRequestsReceived() const {
  return m_writeRequests;
}

// With silentUntilRequest 3 and silentFromRequest 6, only requests 3, 4 and 5 are answered.
bool BootloaderModel::IsSilentFor(int request) const {
  return m_faults.silent || request < m_faults.silentUntilRequest ||
         (m_faults.silentFromRequest > 0 && request >= m_faults.silentFromRequest);
}

void BootloaderModel::HandlePacket(const std::uint8_t* packet, std::size_t length,
                                   Clock::time_point arrival) {
  const int request = ++m_requests;
  const std::uint8_t command = packet[0];
  const std::uint8_t* payload = packet + 1;
  const std::size_t payloadLength = length - 3;
  if (command == BOOTCMD_WRITE) {
    ++m_writeRequests;
  }
  if (m_requestWatcher) {
    m_requestWatcher(command);
  }
  if (IsSilentFor(request)) {
    return;
  }
  switch (command) {
    case BOOTCMD_VERSION: {
      const std::uint8_t answer[] = {BOOTCMD_VERSION, m_faults.versionMajor, m_faults.versionMinor};
      Answer(answer, sizeof answer, arrival, {});
      break;
    }
    case BOOTCMD_ERASE: {
      m_flash.EraseImageArea();
      m_bases = {};
      m_written = {};
      m_lastWritePacket.clear();
      m_unaskedRest.clear();
      m_flashCorrupted = false;
      ++m_erases;
      const std::uint8_t answer[] = {BOOTCMD_ERASE};
      Answer(answer, sizeof answer, arrival, m_faults.eraseTime);
      break;
    }
    case BOOTCMD_WRITE: {
      std::chrono::milliseconds deviceTime{0};
      bool endOfFile = false;
      if (!IsRepeatedWrite(packet, length)) {
        endOfFile = ProgramRecords(payload, payloadLength, m_bases, m_written, m_flash);
        m_lastWritePacket.assign(packet, packet + length);
        m_flashCorrupted = false;
        ++m_writesProgrammed;
        deviceTime = m_faults.programTimePerPacket;
      }
      const std::uint8_t answer[] = {BOOTCMD_WRITE};
      Answer(answer, sizeof answer, arrival, deviceTime);
      if (endOfFile && m_faults.unaskedCrc != BootloaderFaults::UnaskedCrc::None) {
        QueueUnaskedCrc();
      }
      break;
    }
    case BOOTCMD_CRC: {
      if (payloadLength < CRC_REQUEST_RANGE) {
        break;  // no range to sum: not a request the unit can answer
      }
      if (!m_unaskedRest.empty()) {
        QueueReport(m_unaskedRest.data(), m_unaskedRest.size(), std::max(arrival, m_busyUntil));
        m_unaskedRest.clear();
      }
      const std::uint16_t crc = FlashCrc(payload);
      const std::uint8_t answer[] = {BOOTCMD_CRC, static_cast<std::uint8_t>(crc & 0xFF),
                                     static_cast<std::uint8_t>(crc >> 8)};
      Answer(answer, sizeof answer, arrival, m_faults.crcTime);
      break;
    }
    default:
      break;  // unknown commands go unanswered
  }
}

// The range as the tool bounds it: the lowest address rounded down to four,
// the end moved up by its own remainder of four.
void BootloaderModel::QueueUnaskedCrc() {
  std::uint16_t crc = 0;
  if (!m_written.Empty()) {
    const std::uint32_t start = m_written.lowest - m_written.lowest % 4;
    const std::uint32_t end = m_written.highestEnd + m_written.highestEnd % 4;
    crc = m_flash.Crc(start, end - start);
  }
  if (m_faults.unaskedCrc == BootloaderFaults::UnaskedCrc::Wrong) {
    crc ^= 0x5A5A;
  }
  std::uint8_t packet[ANSWER_PACKET_MAX] = {BOOTCMD_CRC, static_cast<std::uint8_t>(crc & 0xFF),
                                            static_cast<std::uint8_t>(crc >> 8)};
  const std::uint32_t packetLength = AppendPacketCrc(packet, 3);
  const std::vector<std::chrono::microseconds>& delays = m_faults.unaskedCrcDelays;
  const Clock::time_point due =
      m_busyUntil + m_faults.answerDelay +
      (delays.empty() ? std::chrono::microseconds(0) : delays[m_unaskedSent % delays.size()]);
  ++m_unaskedSent;
  using Frame = BootloaderFaults::UnaskedCrcFrame;
  if (m_faults.unaskedCrcFrame == Frame::Whole) {
    QueueFrame(packet, packetLength, due);
    return;
  }
  std::uint8_t frame[2 * ANSWER_PACKET_MAX + 2];
  std::uint16_t fill = 0;
  EncodeFrame(packet, packetLength, frame, fill);
  m_unaskedRest.assign(frame + 1, frame + fill);
  if (m_faults.unaskedCrcFrame == Frame::Split) {
    std::uint8_t report[REPORT_DATA];
    std::fill(report, report + REPORT_DATA, REPORT_FILL);
    report[REPORT_DATA - 1] = FRAME_SOH;
    QueueReport(report, REPORT_DATA, due);
  }
}

bool BootloaderModel::IsRepeatedWrite(const std::uint8_t* packet, std::size_t length) const {
  return m_lastWritePacket.size() == length && std::equal(packet, packet + length, m_lastWritePacket.begin());
}

std::uint16_t BootloaderModel::FlashCrc(const std::uint8_t* range) {
  // The bit is flipped once until the next programmed write or erase; a second flip on a repeated
  // CRC request would restore the byte.
  if (m_faults.corruptFlashAddress && !m_flashCorrupted) {
    if (std::uint8_t* byte = m_flash.ByteAt(*m_faults.corruptFlashAddress)) {
      *byte ^= 0x01;
      m_bootChanged =
          m_bootChanged || (*m_faults.corruptFlashAddress & 0x7FFFFFFFu) >= (BOOT_BASE & 0x7FFFFFFFu);
    }
    m_flashCorrupted = true;
  }
  return m_flash.Crc(LittleEndian32(range), LittleEndian32(range + 4));
}

void BootloaderModel::Answer(const std::uint8_t* payload, std::size_t length, Clock::time_point arrival,
                             std::chrono::milliseconds deviceTime) {
  // Requests queue behind work in progress: one arriving at 30 ms during an erase that ends at 100
  // ms starts at 100 ms. The answer delay is left out of m_busyUntil, so it does not add up over
  // requests.
  const Clock::time_point done = std::max(arrival, m_busyUntil) + deviceTime;
  m_busyUntil = done;
  // Counted before the drop, so dropped answers keep their number and their device time.
  const int answer = ++m_answersMade;
  if (IsKth(answer, m_faults.dropEveryKthAnswer)) {
    return;
  }
  std::uint8_t packet[ANSWER_PACKET_MAX];
  std::memcpy(packet, payload, length);
  const std::uint32_t packetLength = AppendPacketCrc(packet, static_cast<std::uint32_t>(length));
  if (IsKth(answer, m_faults.corruptCrcEveryKthAnswer)) {
    packet[packetLength - 1] ^= 0xFF;
  }
  const Clock::time_point due = done + m_faults.answerDelay;
  QueueFrame(packet, packetLength, due);
  if (m_faults.answerTwice) {
    QueueFrame(packet, packetLength, due);
  }
}

void BootloaderModel::QueueFrame(const std::uint8_t* packet, std::uint32_t length, Clock::time_point due) {
  std::uint8_t frame[2 * ANSWER_PACKET_MAX + 2];
  std::uint16_t fill = 0;
  EncodeFrame(packet, length, frame, fill);
  for (std::uint16_t at = 0; at < fill; at += REPORT_DATA) {
    QueueReport(frame + at, std::min<std::size_t>(REPORT_DATA, fill - at), due);
  }
}

// Behind every report due no later than this one.
void BootloaderModel::QueueReport(const std::uint8_t* bytes, std::size_t length, Clock::time_point due) {
  if (m_answers.size() >= ANSWER_QUEUE_REPORTS) {
    return;
  }
  AnswerReport report;
  report.data.fill(REPORT_FILL);
  std::memcpy(report.data.data(), bytes, std::min(length, REPORT_DATA));
  report.due = due;
  const auto lastDueBy = std::find_if(m_answers.rbegin(), m_answers.rend(),
                                      [due](const AnswerReport& queued) { return queued.due <= due; });
  m_answers.insert(lastDueBy.base(), report);
}

/*
 * Plants a prepared answer among a unit's reports at a chosen moment around one command's request.
 * Requests and answers passing through are decoded to tell how far the update has come. For a
 * moment before a send, Fill puts the report in a slot that holds one; a drain takes it, or a read
 * does once the awaited request has gone out. Moments after the first try use a second report,
 * armed by that try's write. The mutex guards this progress, and m_applied records that a planted
 * report was handed over.
 */
#include "tests/fault/queued_answers.h"

#include <algorithm>
#include <cstring>

#include "link/retry_clock.h"
#include "protocol/bootloader_commands.h"
#include "protocol/frame_encoding.h"

namespace {

constexpr std::size_t REPORT_DATA = 64;

// The window's retry intervals, in milliseconds.
std::uint32_t RetryInterval(std::uint8_t command) {
  switch (command) {
    case BOOTCMD_VERSION:
      return 200;
    case BOOTCMD_WRITE:
      return 500;
    default:
      return 5000;
  }
}

// The command byte of the first frame in a report the unit sent; -1 if none.
int AnswerCommand(const std::uint8_t* data64) {
  // A fresh decoder for each report, so only a frame that lies whole within this one is found.
  UnitFrameDecoder decoder;
  for (std::size_t i = 0; i < REPORT_DATA; ++i) {
    if (decoder.Take(data64[i])) return decoder.Packet()[0];
  }
  return -1;
}

}  // namespace

QueuedAnswers::QueuedAnswers(IHidPlatform& unit, const IClock& clock, const Shape& shape)
    : PlatformFront(unit), m_clock(clock), m_shape(shape), m_report(REPORT_DATA, 0xFF) {
  std::vector<std::uint8_t> packet = shape.packet;
  packet.resize(packet.size() + 2);
  const std::uint32_t length = AppendPacketCrc(packet.data(), static_cast<std::uint32_t>(packet.size() - 2));
  std::uint16_t fill = 0;
  EncodeFrame(packet.data(), length, m_report.data(), fill);
  // No command precedes VERSION, so its slot may fill at the first empty read, before any request
  // is written.
  m_precedingAnswered = shape.command == BOOTCMD_VERSION;  // built first
  switch (shape.moment) {
    case Moment::AfterFirstTry:
      m_afterReport = m_report;
      break;
    case Moment::SplitAcrossFirstTry:
    case Moment::FrameRestAfterFirstTry:
      m_afterReport.assign(REPORT_DATA, 0xFF);
      // The frame without its first byte. In the split case that byte goes alone at the very end
      // of the earlier report, so the two reports read in sequence join into one frame across the
      // send.
      std::copy(m_report.begin() + 1, m_report.begin() + fill, m_afterReport.begin());
      m_report.assign(REPORT_DATA, 0xFF);
      m_report.back() = FRAME_SOH;
      break;
    default:
      break;
  }
}

bool QueuedAnswers::BeforeFirstTryFills() const {
  return m_shape.moment == Moment::BeforeFirstTry || m_shape.moment == Moment::SplitAcrossFirstTry;
}

bool QueuedAnswers::Applied() const {
  const std::lock_guard lock(m_mutex);
  return m_applied;
}

void QueuedAnswers::FollowRequest(const std::uint8_t* packet, std::size_t length) {
  const std::uint8_t command = packet[0];
  if (command == m_shape.command && ++m_triesSeen == 1) {
    m_firstTryTick = TickCount(m_clock);
  }
  if (command == m_shape.command && m_triesSeen == 1 && !m_afterReport.empty()) m_afterFilled = true;
  bool precedes = command + 1 == m_shape.command;
  if (command == BOOTCMD_WRITE && precedes) {
    // Records behind the command byte, each led by its byte count; the CRC
    // last. Type 1 ends the file.
    bool endOfFile = false;
    // A record takes its count plus five bytes: count, two of address, type and checksum around
    // the data. With a 16-byte record at 1 the next starts at 22; if that is the end record, its
    // type is at 25. The bound keeps the type byte short of the CRC.
    for (std::size_t at = 1; at + 4 <= length - 2; at += packet[at] + 5u) {
      endOfFile = endOfFile || packet[at + 3] == 1;
    }
    precedes = endOfFile;
  }
  // Set anew by each request, so only an answer that follows the preceding command's own request
  // can open the way for the first try.
  m_precedingWritten = precedes;
}

bool QueuedAnswers::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  const bool written = m_inner.WriteReport(handle, report65);
  // Counted once written, so that the first try's time is the tool's own
  // reckoning after its send.
  const std::lock_guard lock(m_mutex);
  for (std::size_t i = 1; i <= REPORT_DATA; ++i) {
    if (m_requests.Take(report65[i])) FollowRequest(m_requests.Packet(), m_requests.Length());
  }
  return written;
}

int QueuedAnswers::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_afterFilled) {
      std::memcpy(data64, m_afterReport.data(), REPORT_DATA);
      m_afterFilled = false;
      m_applied = true;
      return static_cast<int>(REPORT_DATA);
    }
    // The awaited request went out with the slot still full, so its first read meets the stale
    // answer ahead of anything from the unit.
    if (m_slotFilled && m_triesSeen >= m_slotBefore) {
      TakeSlot(data64);
      return static_cast<int>(REPORT_DATA);
    }
    // The awaited send has not come yet, so the tool must not see the answer here. It is taken
    // back, and an empty read below can fill the slot again.
    m_slotFilled = false;
  }
  std::uint8_t report[REPORT_DATA];
  const int got = m_inner.ReadReport(handle, report, timeoutMs);
  const std::lock_guard lock(m_mutex);
  if (got == static_cast<int>(REPORT_DATA) && FollowAnswer(report)) {
    std::memcpy(data64, report, REPORT_DATA);
    return got;
  }
  AfterEmptyRead();
  return 0;
}

int QueuedAnswers::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  {
    const std::lock_guard lock(m_mutex);
    if (TakeSlot(data64)) return static_cast<int>(REPORT_DATA);
  }
  return m_inner.DrainReport(handle, data64, timeoutMs);
}

bool QueuedAnswers::TakeSlot(std::uint8_t* data64) {
  if (!m_slotFilled) return false;
  std::memcpy(data64, m_report.data(), REPORT_DATA);
  m_slotFilled = false;
  m_applied = true;
  return true;
}

void QueuedAnswers::Fill() {
  m_slotFilled = true;
  m_slotBefore = m_triesSeen + 1;
}

bool QueuedAnswers::FollowAnswer(std::uint8_t* data64) {
  const int command = AnswerCommand(data64);
  if (command < 0) return true;
  if (command == m_shape.command && m_triesSeen == 1 && !m_firstAnswerMet) {
    if (m_shape.moment == Moment::BeforeRetry) {
      m_firstAnswerMet = true;
      // Withheld, so that the read comes back empty and the tool has to retry. Later answers pass,
      // as m_firstAnswerMet is now set.
      return false;
    }
    if (m_shape.moment == Moment::InPlaceOfFirstAnswer) {
      m_firstAnswerMet = true;
      m_applied = true;
      std::memcpy(data64, m_report.data(), REPORT_DATA);
      return true;
    }
  }
  if (m_precedingWritten && command + 1 == m_shape.command) m_precedingAnswered = true;
  // The send may follow this read at once, when the request is built by then.
  const bool firstTryNext = BeforeFirstTryFills() && m_precedingAnswered && m_triesSeen == 0;
  // Each WRITE packet counts as a try, so one seen and answered means the second packet is the
  // next to go out.
  const bool nextPacketNext =
      m_shape.moment == Moment::BeforeNextWritePacket && command == BOOTCMD_WRITE && m_triesSeen == 1;
  if ((firstTryNext || nextPacketNext) && !m_applied) Fill();
  return true;
}

void QueuedAnswers::AfterEmptyRead() {
  if (m_slotFilled || m_applied) return;
  const bool firstTryNext = BeforeFirstTryFills() && m_precedingAnswered && m_triesSeen == 0;
  // The slot fills only when the retry is due: for VERSION with its first try at tick 1000, the
  // deadline is tick 1200. Once a second try is seen, the moment has passed.
  const bool retryDue = m_shape.moment == Moment::BeforeRetry && m_firstAnswerMet && m_triesSeen == 1 &&
                        DeadlinePassed(TickCount(m_clock), m_firstTryTick + RetryInterval(m_shape.command));
  if (firstTryNext || retryDue) Fill();
}

/*
 * Passes reports between the tool and a unit and on some reads puts a prepared answer frame in the
 * place of the unit's report. The constructor frames the packets once; after that, writes track
 * the command in flight, and reads either hand out a prepared frame or fetch the unit's report and
 * check whether it answers that command. One mutex guards this state and is released before each
 * call into the wrapped unit, so a waiting read does not block a write.
 */
#include "tests/fault/foreign_answers.h"

#include <algorithm>
#include <cstring>

#include "protocol/bootloader_commands.h"
#include "protocol/frame_encoding.h"

namespace {
constexpr std::size_t REPORT_DATA = 64;
}  // namespace

ForeignAnswers::ForeignAnswers(IHidPlatform& unit, int everyKthRead, std::vector<ForeignPacket> packets)
    : PlatformFront(unit), m_every(std::max(everyKthRead, 1)) {
  for (ForeignPacket& packet : packets) {
    m_commands.push_back(packet.at(0));
    packet.resize(packet.size() + 2);
    const std::uint32_t length =
        AppendPacketCrc(packet.data(), static_cast<std::uint32_t>(packet.size() - 2));
    std::vector<std::uint8_t> report(REPORT_DATA, 0xFF);
    std::uint16_t fill = 0;
    EncodeFrame(packet.data(), length, report.data(), fill);
    m_reports.push_back(std::move(report));
  }
}

bool ForeignAnswers::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  {
    // Followed before the write is passed on, so that an answer read on another thread straight
    // after it finds the new command already in flight.
    const std::lock_guard lock(m_mutex);
    FollowRequest(report65 + 1);
  }
  return m_inner.WriteReport(handle, report65);
}

int ForeignAnswers::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  {
    const std::lock_guard lock(m_mutex);
    if (++m_reads % m_every == 0) m_due = true;
    // If no packet is out of turn, m_due stays set and the next read tries again. The search
    // starts at m_next and wraps: with two packets, handing over the second leaves m_next at 2,
    // which the modulo turns into 0. With no packets the loop never reaches the modulo.
    for (std::size_t tried = 0; m_due && tried < m_reports.size(); ++tried) {
      const std::size_t at = (m_next + tried) % m_reports.size();
      if (OutOfTurn(m_commands[at])) {
        std::memcpy(data64, m_reports[at].data(), REPORT_DATA);
        m_next = at + 1;
        m_due = false;
        ++m_handed;
        return static_cast<int>(REPORT_DATA);
      }
    }
  }
  const int got = m_inner.ReadReport(handle, data64, timeoutMs);
  if (got == static_cast<int>(REPORT_DATA)) {
    const std::lock_guard lock(m_mutex);
    FollowAnswer(data64);
  }
  return got;
}

int ForeignAnswers::Handed() const {
  const std::lock_guard lock(m_mutex);
  return m_handed;
}

bool ForeignAnswers::OutOfTurn(std::uint8_t command) const {
  return command != m_inFlight || m_answered;
}

// Only the command byte matters: the tool's frames are well-formed, and a
// request counts as gone out from its first report on.
void ForeignAnswers::FollowRequest(const std::uint8_t* data64) {
  for (std::size_t i = 0; i < REPORT_DATA; ++i) {
    const std::uint8_t b = data64[i];
    if (!m_requestEscape && b == FRAME_SOH) {
      m_awaitingCommand = true;
    } else if (!m_requestEscape && b == FRAME_DLE) {
      m_requestEscape = true;
    } else if (!m_requestEscape && b == FRAME_EOT) {
      m_awaitingCommand = false;
    } else {
      m_requestEscape = false;
      if (m_awaitingCommand) {
        m_inFlight = b;
        m_answered = false;
        m_awaitingCommand = false;
      }
    }
  }
}

// The tool takes the first accepted frame of a report and drops the rest;
// a frame too short to carry what its command is read for answers nothing.
void ForeignAnswers::FollowAnswer(const std::uint8_t* data64) {
  for (std::size_t i = 0; i < REPORT_DATA; ++i) {
    if (m_answers.Take(data64[i])) {
      const std::uint8_t command = m_answers.Packet()[0];
      // The length counts the command byte and two CRC bytes, so a five-byte packet carries two
      // bytes of payload.
      const std::size_t payload = m_answers.Length() - 3;
      if (command == m_inFlight && payload >= AnswerPayloadNeeded(command)) m_answered = true;
      return;
    }
  }
}

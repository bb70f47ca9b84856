#include "tests/fault/foreign_answers.h"

#include <algorithm>
#include <cstring>

#include "link/frame_encoding.h"

ForeignAnswers::ForeignAnswers(IHidPlatform& unit, int everyKthRead, std::uint8_t command)
    : m_unit(unit), m_every(everyKthRead) {
  // Its payload looks like a CRC answer's, so a tool that took it for one
  // would have something to compare.
  std::uint8_t packet[5] = {command, 0x34, 0x12};
  const std::uint32_t length = AppendPacketCrc(packet, 3);
  std::fill(std::begin(m_report), std::end(m_report), 0xFF);
  std::uint16_t fill = 0;
  EncodeFrame(packet, length, m_report, fill);
}

int ForeignAnswers::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  {
    const std::lock_guard lock(m_mutex);
    if (++m_reads % m_every == 0) {
      std::memcpy(data64, m_report, sizeof m_report);
      return static_cast<int>(sizeof m_report);
    }
  }
  return m_unit.ReadReport(handle, data64, timeoutMs);
}

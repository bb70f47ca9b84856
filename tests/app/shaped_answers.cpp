#include "tests/app/shaped_answers.h"

#include <algorithm>
#include <cstring>

#include "protocol/bootloader_commands.h"
#include "protocol/frame_encoding.h"

namespace {

constexpr std::size_t REPORT_DATA = 64;

// The unit starts every answer in a report of its own; its command byte
// follows the SOH, behind a DLE when it is a control value. 0: no answer.
std::uint8_t AnswerCommand(const std::uint8_t* data64) {
  if (data64[0] != FRAME_SOH) return 0;
  return data64[1] == FRAME_DLE ? data64[2] : data64[1];
}

}  // namespace

ShapedAnswers::ShapedAnswers(IHidPlatform& unit, std::uint8_t command, Shape shape,
                             std::vector<std::uint8_t> payload)
    : PlatformFront(unit), m_command(command), m_shape(shape) {
  std::uint8_t packet[64] = {command};
  std::copy(payload.begin(), payload.end(), packet + 1);
  const std::uint32_t length = AppendPacketCrc(packet, 1 + static_cast<std::uint32_t>(payload.size()));
  m_slipped.assign(REPORT_DATA, 0xFF);
  std::uint16_t fill = 0;
  EncodeFrame(packet, length, m_slipped.data(), fill);
  // VERSION is the first request: its build is the first wake-up.
  m_armed = shape == Shape::BeforeRequest && command == BOOTCMD_VERSION;
}

std::vector<std::uint8_t> ShapedAnswers::Requests() const {
  const std::lock_guard lock(m_mutex);
  return m_requests;
}

bool ShapedAnswers::Applied() const {
  const std::lock_guard lock(m_mutex);
  return m_applied;
}

std::uint8_t ShapedAnswers::PrecedingCommand() const {
  return m_command == BOOTCMD_VERSION ? 0 : static_cast<std::uint8_t>(m_command - 1);
}

bool ShapedAnswers::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  {
    const std::lock_guard lock(m_mutex);
    ObserveWritten(report65 + 1);
  }
  return m_inner.WriteReport(handle, report65);
}

void ShapedAnswers::ObserveWritten(const std::uint8_t* data64) {
  for (std::size_t i = 0; i < REPORT_DATA; ++i) {
    const std::uint8_t b = data64[i];
    if (!m_escaped && b == FRAME_SOH) {
      m_inFrame = true;
      m_commandNext = true;
    } else if (!m_inFrame) {
      continue;
    } else if (!m_escaped && b == FRAME_DLE) {
      m_escaped = true;
    } else if (!m_escaped && b == FRAME_EOT) {
      m_inFrame = false;
    } else {
      m_escaped = false;
      if (m_commandNext) {
        m_commandNext = false;
        m_requests.push_back(b);
        if (b == m_command && ++m_triesOfCommand == 2 && !m_held.empty()) {
          // The second try is out: the first try's answer comes now, ahead
          // of the answer to the second.
          m_ready.push_front(m_held);
          m_held.clear();
          m_applied = true;
        }
      }
    }
  }
}

void ShapedAnswers::ObserveAnswer(const std::uint8_t* data64) {
  const std::uint8_t command = AnswerCommand(data64);
  const Report report(data64, data64 + REPORT_DATA);
  const bool first = command == m_command && !m_applied && m_held.empty();
  if (first && m_shape == Shape::AfterRetry) {
    m_held = report;
    return;
  }
  m_ready.push_back(report);
  if (first && m_shape == Shape::Duplicated) {
    m_ready.push_back(report);
    m_applied = true;
  }
  if (m_shape == Shape::BeforeRequest && !m_applied && command != 0 && command == PrecedingCommand()) {
    m_armed = true;
  }
}

bool ShapedAnswers::TakeReady(std::uint8_t* data64) {
  if (m_ready.empty()) {
    return false;
  }
  std::memcpy(data64, m_ready.front().data(), REPORT_DATA);
  m_ready.pop_front();
  return true;
}

int ShapedAnswers::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  {
    const std::lock_guard lock(m_mutex);
    if (TakeReady(data64)) {
      return static_cast<int>(REPORT_DATA);
    }
  }
  std::uint8_t report[REPORT_DATA];
  const int got = m_inner.ReadReport(handle, report, timeoutMs);
  const std::lock_guard lock(m_mutex);
  if (got == static_cast<int>(REPORT_DATA)) {
    ObserveAnswer(report);
  }
  return TakeReady(data64) ? static_cast<int>(REPORT_DATA) : 0;
}

int ShapedAnswers::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  {
    const std::lock_guard lock(m_mutex);
    if (TakeReady(data64)) {
      return static_cast<int>(REPORT_DATA);
    }
  }
  return m_inner.DrainReport(handle, data64, timeoutMs);
}

// The tool wakes its worker's read right after it has built a request; the
// read that ends returns the slipped answer, so the worker decodes it before
// it sends the request.
void ShapedAnswers::WakeReader(HidHandle handle) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_armed) {
      m_armed = false;
      m_applied = true;
      m_ready.push_front(m_slipped);
    }
  }
  m_inner.WakeReader(handle);
}

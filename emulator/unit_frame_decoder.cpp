/*
 * Turns a byte stream into checked packets, with Take as the state machine and Complete as the
 * verdict when a frame closes.
 */
#include "emulator/unit_frame_decoder.h"

#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"

bool UnitFrameDecoder::Take(std::uint8_t b) {
  if (!m_escape) {
    if (b == FRAME_SOH) {
      m_inFrame = true;
      m_length = 0;
      m_overflow = false;
      return false;
    }
    if (!m_inFrame) {
      return false;
    }
    if (b == FRAME_DLE) {
      m_escape = true;
      return false;
    }
    if (b == FRAME_EOT) {
      m_inFrame = false;
      return Complete();
    }
  }
  // Plain and escaped bytes both end up here, so an escaped SOH or EOT is stored as data.
  m_escape = false;
  if (m_length < CAPACITY) {
    m_buffer[m_length++] = b;
  } else {
    m_overflow = true;
  }
  return false;
}

bool UnitFrameDecoder::Complete() const {
  // The minimum is one payload byte plus the two CRC bytes, sent low byte first.
  if (m_overflow || m_length < 3) {
    return false;
  }
  const auto crcAt = static_cast<std::uint32_t>(m_length - 2);
  const unsigned sent = m_buffer[crcAt] | static_cast<unsigned>(m_buffer[crcAt + 1]) << 8;
  return Crc16(m_buffer.data(), crcAt) == sent;
}

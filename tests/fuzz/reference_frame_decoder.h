#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"

// A second, deliberately plain reading of the receive rules, written apart
// from the link so that the two can be held against each other: SOH restarts,
// EOT checks the CRC of what was gathered, DLE takes the next byte literally,
// and the buffer restarts once 253 bytes are in it.
class ReferenceFrameDecoder {
 public:
  // Consumes bytes until a packet is accepted or the bytes run out; returns how
  // many were consumed. After an acceptance, Packet() holds it until Take().
  std::size_t Feed(const std::uint8_t* data, std::size_t count) {
    std::size_t used = 0;
    while (used < count && !m_accepted) {
      if (m_gathered.size() >= 253) {
        m_gathered.clear();
      }
      const std::uint8_t b = data[used++];
      if (m_escape) {
        m_escape = false;
        m_gathered.push_back(b);
      } else if (b == FRAME_SOH) {
        m_gathered.clear();
      } else if (b == FRAME_DLE) {
        m_escape = true;
      } else if (b == FRAME_EOT) {
        m_accepted = CrcHolds();
      } else {
        m_gathered.push_back(b);
      }
    }
    return used;
  }

  bool Accepted() const { return m_accepted; }
  const std::vector<std::uint8_t>& Packet() const { return m_gathered; }
  // The consumer has the packet; the gathered bytes stay until a restart.
  void Take() { m_accepted = false; }
  bool EscapePending() const { return m_escape; }

 private:
  bool CrcHolds() const {
    const std::size_t n = m_gathered.size();
    if (n < 3) {
      return false;
    }
    const unsigned stated = m_gathered[n - 2] + 256u * m_gathered[n - 1];
    return Crc16(m_gathered.data(), static_cast<std::uint32_t>(n - 2)) == stated;
  }

  std::vector<std::uint8_t> m_gathered;
  bool m_escape = false;
  bool m_accepted = false;
};

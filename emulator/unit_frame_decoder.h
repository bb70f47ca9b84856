#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// The unit's own receiver of request frames. An unescaped SOH opens a frame,
// DLE takes the next byte literally, an unescaped EOT closes the frame and
// hands over the packet when its CRC-16 checks. Bytes outside a frame (the
// 0xFF fill of a report) are ignored; a frame longer than the buffer is
// dropped whole. The escape state carries over from one report to the next.
class UnitFrameDecoder {
 public:
  // Longest packet the unit takes; the tool's packets have at most 1000 bytes.
  static constexpr std::size_t CAPACITY = 1024;

  // True when this byte completed a packet that passed its CRC check; the
  // packet is then Packet()[0 .. Length() - 1] until the next call.
  bool Take(std::uint8_t b);

  const std::uint8_t* Packet() const { return m_buffer.data(); }
  std::size_t Length() const { return m_length; }

 private:
  bool Complete() const;

  std::array<std::uint8_t, CAPACITY> m_buffer{};
  std::size_t m_length = 0;
  bool m_inFrame = false;
  bool m_escape = false;
  bool m_overflow = false;
};

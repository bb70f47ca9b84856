#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "hid/hid_platform.h"
#include "hid/platform_front.h"

// Stands between the transport and a unit: records every frame the tool
// sends (unframed by a decoding of its own, with the time its last report
// went out, on the clock it is given) and can slip reports of a test's making in ahead of the unit's.
class SpyPlatform : public PlatformFront {
 public:
  using Clock = std::chrono::steady_clock;
  struct SentFrame {
    Clock::time_point at;
    std::vector<std::uint8_t> packet;
    std::size_t frameLength = 0;  // SOH to EOT, as on the wire
  };

  explicit SpyPlatform(IHidPlatform& unit, const IClock& clock = RealClock())
      : PlatformFront(unit), m_clock(clock) {}

  std::vector<SentFrame> Sent() const;
  std::size_t SentCount() const;
  void Inject(const std::array<std::uint8_t, 64>& report);
  // Slips report in once `reports` more reports have been written, as if the
  // unit had sent it right after the last of them.
  void InjectAfterReports(std::size_t reports, const std::array<std::uint8_t, 64>& report);
  // The transport's writes and drains in order: 'W' a report written, 'D' a
  // drain.
  std::string Calls() const;

  bool WriteReport(HidHandle handle, const std::uint8_t* report65) override;
  int ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;
  int DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) override;

 private:
  bool TakeInjected(std::uint8_t* data64);

  const IClock& m_clock;
  mutable std::mutex m_mutex;
  std::vector<SentFrame> m_sent;
  std::deque<std::array<std::uint8_t, 64>> m_injected;
  std::size_t m_reportsBeforeSlip = 0;  // 0: nothing to slip in
  std::array<std::uint8_t, 64> m_slip{};
  std::string m_calls;
  // Unframing state of the output stream.
  bool m_inFrame = false;
  bool m_escape = false;
  std::vector<std::uint8_t> m_packet;
  std::size_t m_frameLength = 0;
};

// The records of a write packet, split by their own byte counts.
std::vector<std::vector<std::uint8_t>> RecordsOf(const std::vector<std::uint8_t>& writePacket);

// A 64-byte input report: the bytes, then 0xFF fill.
std::array<std::uint8_t, 64> Report(const std::vector<std::uint8_t>& bytes);

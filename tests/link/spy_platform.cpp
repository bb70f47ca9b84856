/*
 * Passes reports on to another platform while recording what goes by. Written bytes run through an
 * unframing whose state outlives the call, so a frame may span several reports. Injected reports
 * wait in a queue that reads and drains look at before they ask the inner platform. One mutex
 * guards the record, the queue and the unframing state, and it is let go before a call goes to the
 * inner platform.
 */
#include "spy_platform.h"

#include <algorithm>

std::vector<SpyPlatform::SentFrame> SpyPlatform::Sent() const {
  const std::lock_guard lock(m_mutex);
  return m_sent;
}

std::size_t SpyPlatform::SentCount() const {
  const std::lock_guard lock(m_mutex);
  return m_sent.size();
}

void SpyPlatform::Inject(const std::array<std::uint8_t, 64>& report) {
  const std::lock_guard lock(m_mutex);
  m_injected.push_back(report);
}

// One slip is pending at a time: a second call replaces it, and a count of 0 cancels it.
void SpyPlatform::InjectAfterReports(std::size_t reports, const std::array<std::uint8_t, 64>& report) {
  const std::lock_guard lock(m_mutex);
  m_reportsBeforeSlip = reports;
  m_slip = report;
}

std::string SpyPlatform::Calls() const {
  const std::lock_guard lock(m_mutex);
  return m_calls;
}

bool SpyPlatform::WriteReport(HidHandle handle, const std::uint8_t* report65) {
  {
    const std::lock_guard lock(m_mutex);
    m_calls += 'W';
    // Starts at 1 to pass over the report id ahead of the 64 data bytes.
    for (int i = 1; i < 65; ++i) {
      const std::uint8_t b = report65[i];
      if (!m_inFrame) {
        if (b == 0x01) {
          m_inFrame = true;
          m_escape = false;
          m_packet.clear();
          m_frameLength = 1;
        }
        continue;
      }
      // Escapes count too: the bytes 01 10 04 05 04 give the packet 04 05 and a frame length of 5.
      ++m_frameLength;
      if (m_escape) {
        m_packet.push_back(b);
        m_escape = false;
      } else if (b == 0x10) {
        m_escape = true;
      } else if (b == 0x04) {
        m_sent.push_back({m_clock.Now(), m_packet, m_frameLength});
        m_inFrame = false;
      } else {
        m_packet.push_back(b);
      }
    }
  }
  const bool written = m_inner.WriteReport(handle, report65);
  const std::lock_guard lock(m_mutex);
  // Counts failed writes as well. From 2 the count goes to 1, then 0, so the second write queues
  // the report.
  if (m_reportsBeforeSlip > 0 && --m_reportsBeforeSlip == 0) m_injected.push_back(m_slip);
  return written;
}

int SpyPlatform::ReadReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  return TakeInjected(data64) ? 64 : m_inner.ReadReport(handle, data64, timeoutMs);
}

int SpyPlatform::DrainReport(HidHandle handle, std::uint8_t* data64, int timeoutMs) {
  {
    // The lock ends with this block because TakeInjected locks the same mutex, which is not
    // recursive.
    const std::lock_guard lock(m_mutex);
    m_calls += 'D';
  }
  return TakeInjected(data64) ? 64 : m_inner.DrainReport(handle, data64, timeoutMs);
}

bool SpyPlatform::TakeInjected(std::uint8_t* data64) {
  const std::lock_guard lock(m_mutex);
  if (m_injected.empty()) return false;
  std::copy(m_injected.front().begin(), m_injected.front().end(), data64);
  m_injected.pop_front();
  return true;
}

std::vector<std::vector<std::uint8_t>> RecordsOf(const std::vector<std::uint8_t>& writePacket) {
  std::vector<std::vector<std::uint8_t>> records;
  // Command byte first, packet CRC last.
  std::size_t at = 1;
  const std::size_t end = writePacket.size() - 2;
  while (at < end) {
    // A count byte of 2 takes 7 bytes: itself, the 2 and four more. The clip keeps an overlong
    // count out of the CRC.
    const std::size_t length = std::min<std::size_t>(writePacket[at] + 5u, end - at);
    records.emplace_back(writePacket.begin() + static_cast<std::ptrdiff_t>(at),
                         writePacket.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return records;
}

std::array<std::uint8_t, 64> Report(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, 64> report{};
  report.fill(0xFF);
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 64), report.begin());
  return report;
}

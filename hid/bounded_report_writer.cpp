#include "hid/bounded_report_writer.h"

#include <cstring>
#include <system_error>
#include <utility>

namespace {

// Sleeps until word leaves seen or timeout has passed; true when it left.
// The first wait takes the whole time-out and reads no clock; only a wait
// ended early (a signal) looks at the coarse clock for what is left.
bool AwaitChange(const FutexWord& word, std::uint32_t seen, std::chrono::milliseconds timeout) {
  const std::chrono::nanoseconds start = CoarseNow();
  std::chrono::nanoseconds left = timeout;
  for (;;) {
    if (word.Load() != seen) return true;
    if (left <= std::chrono::nanoseconds::zero()) return false;
    word.WaitWhile(seen, left);
    if (word.Load() != seen) return true;
    left = timeout - (CoarseNow() - start);
  }
}

}  // namespace

BoundedReportWriter::BoundedReportWriter(WriteFunction write, ReleaseFunction release,
                                         std::chrono::milliseconds timeout)
    : m_write(std::move(write)), m_release(std::move(release)), m_timeout(timeout) {}

std::shared_ptr<BoundedReportWriter> BoundedReportWriter::Create(WriteFunction write, ReleaseFunction release,
                                                                 std::chrono::milliseconds timeout) {
  return std::shared_ptr<BoundedReportWriter>(
      new BoundedReportWriter(std::move(write), std::move(release), timeout));
}

// Close has joined or detached the thread by now: a detached thread holds a
// reference of its own, so the last one goes only after it has ended.
BoundedReportWriter::~BoundedReportWriter() = default;

bool BoundedReportWriter::Write(const std::uint8_t* report65) {
  const std::lock_guard lock(m_writeMutex);
  const std::uint32_t handedOver = m_handedOver.Load();
  const std::uint32_t returned = m_returned.Load();
  // Closing, or an earlier write has not returned: nothing queues behind it.
  if ((handedOver & CLOSING) != 0 || handedOver != returned) return false;
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread([self = shared_from_this()] { self->RunWriter(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  std::memcpy(m_report.data(), report65, REPORT_LENGTH);
  m_handedOver.Store(handedOver + ONE_REPORT);
  m_handedOver.WakeAll();
  if (!AwaitChange(m_returned, returned, m_timeout)) return false;
  return m_written.load(std::memory_order_relaxed);
}

void BoundedReportWriter::RunWriter() {
  std::uint32_t done = 0;
  for (;;) {
    std::uint32_t handedOver = m_handedOver.Load();
    while ((handedOver & ~CLOSING) == done && (handedOver & CLOSING) == 0) {
      m_handedOver.WaitWhile(handedOver);
      handedOver = m_handedOver.Load();
    }
    if ((handedOver & ~CLOSING) == done) return;  // closing, nothing handed over

    const bool written = m_write(m_report.data());
    done += ONE_REPORT;
    bool release = false;
    {
      const std::lock_guard lock(m_endMutex);
      m_written.store(written, std::memory_order_relaxed);
      m_returned.Store(done);
      release = m_threadReleases;
    }
    m_returned.WakeAll();
    if (release) {
      m_release();
      return;
    }
  }
}

void BoundedReportWriter::Close() {
  const std::uint32_t handedOver = m_handedOver.FetchOr(CLOSING) & ~CLOSING;
  m_handedOver.WakeAll();
  if (m_thread.joinable()) {
    std::uint32_t returned = m_returned.Load();
    if (returned != handedOver) AwaitChange(m_returned, returned, m_timeout);
    std::unique_lock lock(m_endMutex);
    if (m_returned.Load() != handedOver) {
      m_threadReleases = true;
      lock.unlock();
      m_thread.detach();
      return;
    }
    lock.unlock();
    m_thread.join();
  }
  m_release();
}

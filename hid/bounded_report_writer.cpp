#include "hid/bounded_report_writer.h"

#include <cstring>
#include <system_error>
#include <utility>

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
  std::unique_lock lock(m_mutex);
  if (m_writing || m_closing) return false;
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread([self = shared_from_this()] { self->RunWriter(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  std::memcpy(m_report.data(), report65, REPORT_LENGTH);
  m_writing = true;
  const std::uint64_t request = ++m_requested;
  m_wake.notify_one();
  if (!m_done.wait_for(lock, m_timeout, [&] { return m_returned >= request; })) return false;
  return m_written;
}

void BoundedReportWriter::RunWriter() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [&] { return m_writing || m_closing; });
    if (!m_writing) return;

    const std::array<std::uint8_t, REPORT_LENGTH> report = m_report;
    lock.unlock();
    const bool written = m_write(report.data());
    lock.lock();

    m_written = written;
    m_writing = false;
    ++m_returned;
    m_done.notify_all();
    if (m_threadReleases) {
      lock.unlock();
      m_release();
      return;
    }
  }
}

void BoundedReportWriter::Close() {
  std::unique_lock lock(m_mutex);
  m_closing = true;
  m_wake.notify_one();
  if (m_thread.joinable() && !m_done.wait_for(lock, m_timeout, [&] { return !m_writing; })) {
    m_threadReleases = true;
    lock.unlock();
    m_thread.detach();
    return;
  }
  lock.unlock();
  if (m_thread.joinable()) m_thread.join();
  m_release();
}

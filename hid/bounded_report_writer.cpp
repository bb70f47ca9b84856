#include "hid/bounded_report_writer.h"

#include <pthread.h>
#include <sched.h>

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
  return WriteFrame(report65, 1, {});
}

bool BoundedReportWriter::WriteFrame(const std::uint8_t* reports65, std::size_t count,
                                     const BeforeReport& beforeReport) {
  const std::lock_guard lock(m_writeMutex);
  const std::uint32_t handedOver = m_handedOver.Load();
  const std::uint32_t returned = m_returned.Load();
  // Closing, or an earlier frame has not returned: nothing queues behind it.
  // Each report still has its beforeReport, as a report written and failed.
  const auto refuse = [&] {
    if (beforeReport) {
      for (std::size_t i = 0; i < count; ++i) beforeReport();
    }
    return false;
  };
  if ((handedOver & CLOSING) != 0 || handedOver != returned) return refuse();
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread([self = shared_from_this()] { self->RunWriter(); });
    } catch (const std::system_error&) {
      return refuse();
    }
  }
  KeepWriterBesideCaller();
  m_reports.assign(reports65, reports65 + count * REPORT_LENGTH);
  m_beforeReport = beforeReport ? &beforeReport : nullptr;
  m_frameState.Store(FRAME_WAITED_FOR);
  m_handedOver.Store(handedOver + ONE_REPORT);
  m_handedOver.WakeAll();
  if (!AwaitChange(m_returned, returned, m_timeout)) {
    GiveUpOnFrame();
    return false;
  }
  return m_written.load(std::memory_order_relaxed);
}

// The caller sleeps while the writer runs and the other way round, so the
// two never want a CPU at once: on the caller's, each wakes the other
// without waking a second CPU (on a guest's virtual CPUs that wake is most
// of a hand-off's cost). Asked of the system only when the caller moved.
void BoundedReportWriter::KeepWriterBesideCaller() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0 || cpu == m_writerCpu || cpu >= CPU_SETSIZE) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (::pthread_setaffinity_np(m_thread.native_handle(), sizeof one, &one) == 0) m_writerCpu = cpu;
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

    const bool written = WriteHandedOver();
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

bool BoundedReportWriter::WriteHandedOver() {
  bool written = false;
  for (std::size_t at = 0; at < m_reports.size(); at += REPORT_LENGTH) {
    if (m_beforeReport != nullptr) {
      if (!EnterBeforeReport()) break;
      (*m_beforeReport)();
      LeaveBeforeReport();
    } else if (m_frameState.Load() == FRAME_GIVEN_UP) {
      break;
    }
    written = m_write(m_reports.data() + at);
  }
  return written;
}

bool BoundedReportWriter::EnterBeforeReport() {
  std::uint32_t waitedFor = FRAME_WAITED_FOR;
  return m_frameState.CompareExchange(waitedFor, BEFORE_REPORT_RUNS);
}

// A caller that gave up meanwhile is waiting for this one to end.
void BoundedReportWriter::LeaveBeforeReport() {
  std::uint32_t runs = BEFORE_REPORT_RUNS;
  if (m_frameState.CompareExchange(runs, FRAME_WAITED_FOR)) return;
  m_frameState.Store(FRAME_GIVEN_UP);
  m_frameState.WakeAll();
}

// A beforeReport that runs is short (the link's drain takes only what is
// queued), so waiting for it keeps the caller bounded.
void BoundedReportWriter::GiveUpOnFrame() {
  std::uint32_t state = m_frameState.Load();
  for (;;) {
    if (state == FRAME_GIVEN_UP) return;
    if (state == BEFORE_REPORT_AWAITED) {
      m_frameState.WaitWhile(BEFORE_REPORT_AWAITED);
      state = m_frameState.Load();
      continue;
    }
    // Waited for: given up at once; running: awaited, and woken as it ends.
    const std::uint32_t next = state == FRAME_WAITED_FOR ? FRAME_GIVEN_UP : BEFORE_REPORT_AWAITED;
    if (m_frameState.CompareExchange(state, next)) state = next;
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

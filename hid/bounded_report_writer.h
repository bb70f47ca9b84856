#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Gives a blocking report write a time-out.
//
// hidapi's writes have none: a unit that stops taking reports, or a driver
// that never completes a transfer, would hold the writing thread for good,
// and the link's worker (and with it the tool's shutdown) relies on every
// transfer returning in bounded time. So the write runs on a thread of its
// own, and Write waits at most the time-out for it. A write that outlasts the
// time-out goes on in the background (its report may still reach the unit
// later); until it returns, further writes fail at once, so the rest of a
// frame does not queue up behind it and a frame costs one time-out at most.
//
// Close is bounded too. With a write still stuck, the device cannot be
// released under it, so the writer thread is left to release it when the
// write returns; it keeps the object alive until then.
class BoundedReportWriter : public std::enable_shared_from_this<BoundedReportWriter> {
 public:
  static constexpr std::size_t REPORT_LENGTH = 65;
  // Writes one 65-byte report, blocking as long as the system takes.
  using WriteFunction = std::function<bool(const std::uint8_t* report65)>;
  // Releases what the writes use; runs once, after the last write returned.
  using ReleaseFunction = std::function<void()>;

  static std::shared_ptr<BoundedReportWriter> Create(WriteFunction write, ReleaseFunction release,
                                                     std::chrono::milliseconds timeout);
  ~BoundedReportWriter();
  BoundedReportWriter(const BoundedReportWriter&) = delete;
  BoundedReportWriter& operator=(const BoundedReportWriter&) = delete;

  // False when the write failed, did not return within the time-out, an
  // earlier write has not returned yet, or the writer is closed.
  bool Write(const std::uint8_t* report65);

  // Returns within the time-out. Called once; no Write may overlap it.
  void Close();

 private:
  // Shared ownership only: a stuck writer thread keeps the object alive.
  BoundedReportWriter(WriteFunction write, ReleaseFunction release, std::chrono::milliseconds timeout);
  void RunWriter();

  const WriteFunction m_write;
  const ReleaseFunction m_release;
  const std::chrono::milliseconds m_timeout;

  std::mutex m_mutex;
  std::condition_variable m_wake;  // the writer thread: a report, or closing
  std::condition_variable m_done;  // the callers: a write has returned
  std::array<std::uint8_t, REPORT_LENGTH> m_report{};
  bool m_writing = false;  // a report is handed over and its write has not returned
  bool m_written = false;  // outcome of the last write that returned
  std::uint64_t m_requested = 0;
  std::uint64_t m_returned = 0;
  bool m_closing = false;
  bool m_threadReleases = false;  // Close left the release to the writer thread
  std::thread m_thread;           // started by the first write
};

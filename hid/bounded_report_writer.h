#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hid/futex_word.h"

// Gives a blocking report write a time-out.
//
// A USB hidraw node's writes have none of ours: the kernel holds a write
// until the unit takes the report (up to its own 5 s, uninterruptibly), and a
// driver that never completes a transfer would hold it for good, while the
// link's worker (and with it the tool's shutdown) relies on every
// transfer returning in bounded time. So the write runs on a thread of its
// own, and Write waits at most the time-out for it. A write that outlasts the
// time-out goes on in the background (its report may still reach the unit
// later); until it returns, further writes fail at once, so the rest of a
// frame does not queue up behind it and a frame costs one time-out at most.
//
// Close is bounded too. With a write still stuck, the device cannot be
// released under it, so the writer thread is left to release it when the
// write returns; it keeps the object alive until then.
//
// A frame's reports are handed over at once and their return waited for on
// two futex words, so a healthy frame costs the two threads a wake and a
// wait each, however many reports it has, and no clock that needs a system
// call; the writer runs on its caller's CPU, so neither wake reaches
// another one. The work to do right before each report (the link's drain)
// runs on the writer thread too, between the writes, while the caller waits. The
// frame as a whole has the time-out: once the caller gave up on it, the
// writer runs nothing more of its caller's and writes no further report.
class BoundedReportWriter : public std::enable_shared_from_this<BoundedReportWriter> {
 public:
  static constexpr std::size_t REPORT_LENGTH = 65;
  // Writes one 65-byte report, blocking as long as the system takes.
  using WriteFunction = std::function<bool(const std::uint8_t* report65)>;
  // Runs right before each report of a frame is written.
  using BeforeReport = std::function<void()>;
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
  // As Write for count reports in turn (every one, even after one fails;
  // the last one's outcome), with beforeReport, when given, run right before
  // each on the writer thread; the time-out is the whole frame's.
  bool WriteFrame(const std::uint8_t* reports65, std::size_t count, const BeforeReport& beforeReport);

  // Returns within the time-out. Called once; no Write may overlap it.
  void Close();

 private:
  // Shared ownership only: a stuck writer thread keeps the object alive.
  BoundedReportWriter(WriteFunction write, ReleaseFunction release, std::chrono::milliseconds timeout);
  void RunWriter();
  // Runs the writer thread on the CPU the caller runs on.
  void KeepWriterBesideCaller();
  // The frame handed over, written; its last report's outcome.
  bool WriteHandedOver();
  // Whether the frame's caller still waits, marking beforeReport as running.
  bool EnterBeforeReport();
  void LeaveBeforeReport();
  // The caller gives up on its frame: from here the writer thread runs no
  // beforeReport of it (one running is waited for) and writes no more of it.
  void GiveUpOnFrame();

  const WriteFunction m_write;
  const ReleaseFunction m_release;
  const std::chrono::milliseconds m_timeout;

  // Twice the reports handed over, plus CLOSING once Close began: the word
  // the writer thread sleeps on.
  static constexpr std::uint32_t CLOSING = 1;
  static constexpr std::uint32_t ONE_REPORT = 2;
  FutexWord m_handedOver;
  FutexWord m_returned;  // twice the frames returned: the word callers sleep on
  // The writer's, from a hand-over to its return.
  std::vector<std::uint8_t> m_reports;
  const BeforeReport* m_beforeReport = nullptr;
  std::atomic<bool> m_written{false};  // outcome of the last frame that returned

  // Whether the frame's caller still waits for it, and whether its
  // beforeReport runs (then a caller that gives up waits for it to end).
  static constexpr std::uint32_t FRAME_WAITED_FOR = 0;
  static constexpr std::uint32_t BEFORE_REPORT_RUNS = 1;
  static constexpr std::uint32_t BEFORE_REPORT_AWAITED = 2;  // runs, and the caller gave up
  static constexpr std::uint32_t FRAME_GIVEN_UP = 3;
  FutexWord m_frameState;

  std::mutex m_writeMutex;        // one Write or WriteFrame at a time
  std::mutex m_endMutex;          // a write's return against Close's giving up on it
  bool m_threadReleases = false;  // Close left the release to the writer thread
  std::thread m_thread;           // started by the first write
  int m_writerCpu = -1;           // the one CPU it may run on; -1: any
};

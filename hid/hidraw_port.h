#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class BoundedReportWriter;

// One open hidraw descriptor: reads that another thread can cut short (an
// eventfd polled beside the node), drains of what the kernel queued, and
// report writes that return within a time-out.
//
// How a write is bounded depends on the node's kernel side. Where the kernel
// takes a report without waiting for the unit (uhid queues it for the unit's
// process) or says honestly when it cannot (poll's POLLOUT), the report is
// written here, on the caller's thread: at once, or after polling for room up
// to the time-out. A USB node's write waits until the unit takes the report,
// up to the kernel's own 5 s, while poll calls the node always writable, so
// there the writes go through a BoundedReportWriter thread. (hidraw's writes
// and opens share one lock across all nodes, so another node's stuck USB
// write can hold even a uhid write up to the kernel's 5 s: a bound still,
// though not ours.)
class HidrawPort {
 public:
  enum class Writes {
    Direct,   // the kernel never holds a write, or poll tells when it would
    Bounded,  // a write may wait on the unit: through a writer thread
  };

  // Takes fd, opened non-blocking; null (fd closed) when no eventfd can be had.
  static std::shared_ptr<HidrawPort> Create(int fd, Writes writes, std::chrono::milliseconds writeTimeout);
  // Closes the descriptors; a write still stuck keeps the node open until it
  // returns. Returns within the write time-out.
  ~HidrawPort();
  HidrawPort(const HidrawPort&) = delete;
  HidrawPort& operator=(const HidrawPort&) = delete;

  // Waits at most timeoutMs for one report and reads it into buffer; its
  // length, or 0 on time-out, error or a wake (taken by this read).
  int Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
  // As Read, but a wake neither ends it nor is taken; with timeoutMs 0 it
  // takes only a report already queued.
  int Drain(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
  // Ends the Read that waits, or the next one. Safe from any thread.
  void Wake();
  // Writes one 65-byte report within the time-out; false on failure.
  bool Write(const std::uint8_t* report65);
  // Writes count reports in turn, every one, with beforeReport (when given)
  // right before each; the last one's outcome. Through a writer thread the
  // frame is handed over once and has the time-out as a whole.
  bool WriteFrame(const std::uint8_t* reports65, std::size_t count,
                  const std::function<void()>& beforeReport);

 private:
  HidrawPort(int fd, int wakeFd, std::chrono::milliseconds writeTimeout);
  int TakeQueued(std::uint8_t* buffer, std::size_t capacity);

  const int m_fd;
  const int m_wakeFd;
  const std::chrono::milliseconds m_writeTimeout;
  std::shared_ptr<BoundedReportWriter> m_writer;  // Bounded only; then it closes m_fd
};

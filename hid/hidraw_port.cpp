#include "hid/hidraw_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hid/bounded_report_writer.h"

namespace {

// Writes at once where there is room; else polls for room, at most timeout.
bool WriteWithin(int fd, const std::uint8_t* report65, std::chrono::milliseconds timeout) {
  constexpr auto LENGTH = static_cast<ssize_t>(BoundedReportWriter::REPORT_LENGTH);
  ssize_t written = ::write(fd, report65, LENGTH);
  if (written < 0 && errno == EAGAIN) {
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, static_cast<int>(timeout.count())) == 1 && (room.revents & POLLOUT) != 0) {
      written = ::write(fd, report65, LENGTH);
    }
  }
  return written == LENGTH;
}

}  // namespace

HidrawPort::HidrawPort(int fd, int wakeFd, std::chrono::milliseconds writeTimeout)
    : m_fd(fd), m_wakeFd(wakeFd), m_writeTimeout(writeTimeout) {}

std::shared_ptr<HidrawPort> HidrawPort::Create(int fd, Writes writes,
                                               std::chrono::milliseconds writeTimeout) {
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<HidrawPort> port(new HidrawPort(fd, wakeFd, writeTimeout));
  if (writes == Writes::Bounded) {
    port->m_writer = BoundedReportWriter::Create(
        [fd, writeTimeout](const std::uint8_t* report65) { return WriteWithin(fd, report65, writeTimeout); },
        [fd] { ::close(fd); }, writeTimeout);
  }
  return port;
}

HidrawPort::~HidrawPort() {
  ::close(m_wakeFd);
  if (m_writer) {
    m_writer->Close();
  } else {
    ::close(m_fd);
  }
}

// The wake is looked at first: one set before the read ends it, even with a
// report queued, which stays for the next read.
int HidrawPort::Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  pollfd ready[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
  if (::poll(ready, 2, std::max(timeoutMs, 0)) <= 0) return 0;
  if (ready[0].revents != 0) {
    std::uint64_t wakes = 0;
    const ssize_t taken = ::read(m_wakeFd, &wakes, sizeof wakes);
    static_cast<void>(taken);  // nothing to take means no wake is left: the same
    return 0;
  }
  return TakeQueued(buffer, capacity);
}

// The node is non-blocking, so a drain of 0 ms is the read alone.
int HidrawPort::Drain(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  if (timeoutMs > 0) {
    pollfd ready{m_fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return 0;
  }
  return TakeQueued(buffer, capacity);
}

void HidrawPort::Wake() {
  const std::uint64_t one = 1;
  const ssize_t added = ::write(m_wakeFd, &one, sizeof one);
  static_cast<void>(added);  // only a full counter refuses it, and a full one wakes all the same
}

bool HidrawPort::Write(const std::uint8_t* report65) {
  return m_writer ? m_writer->Write(report65) : WriteWithin(m_fd, report65, m_writeTimeout);
}

bool HidrawPort::WriteFrame(const std::uint8_t* reports65, std::size_t count,
                            const std::function<void()>& beforeReport) {
  if (m_writer) return m_writer->WriteFrame(reports65, count, beforeReport);
  bool written = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (beforeReport) beforeReport();
    written = WriteWithin(m_fd, reports65 + i * BoundedReportWriter::REPORT_LENGTH, m_writeTimeout);
  }
  return written;
}

int HidrawPort::TakeQueued(std::uint8_t* buffer, std::size_t capacity) {
  const ssize_t got = ::read(m_fd, buffer, capacity);
  return got > 0 ? static_cast<int>(got) : 0;
}

/*
 * Puts the waits and wakes on the futex system call and drops its result: a wake, a time-out and a
 * signal look alike, so callers reload the word.
 */
#include "hid/futex_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace {

long Futex(const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value,
           const timespec* timeout) {
  // The kernel takes the word's address; a lock-free atomic of 32 bits is the word itself.
  return ::syscall(SYS_futex, &word, operation | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

}  // namespace

void FutexWord::WaitWhile(std::uint32_t seen, std::chrono::nanoseconds timeout) const {
  if (timeout <= std::chrono::nanoseconds::zero()) return;
  // 1500 ms becomes 1 s and 500000000 ns, since tv_nsec must stay below one second.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec relative{static_cast<time_t>(seconds.count()),
                          static_cast<long>((timeout - seconds).count())};
  // The kernel compares the word with seen before sleeping, so a change made just before is not
  // missed.
  Futex(m_word, FUTEX_WAIT, seen, &relative);
}

void FutexWord::WaitWhile(std::uint32_t seen) const {
  Futex(m_word, FUTEX_WAIT, seen, nullptr);
}

void FutexWord::WakeAll() const {
  Futex(m_word, FUTEX_WAKE, INT_MAX, nullptr);
}

std::chrono::nanoseconds CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "clock/clock.h"

// Time that moves only when the test moves it. A thread that sleeps or waits
// on it stays there (in real time) until the test has moved time to the end
// of its wait, or a notice ends the wait first; the test sees where that
// wait ends and acts before it lets time run on, as a window's timer ticks
// between a link's tries in real time. For one waiting thread at a time.
// Once the test lets go of it, every wait ends at once at its end, as in
// VirtualClock, so that a worker stopped after the test is not held.
class DrivenClock final : public IClock {
 public:
  explicit DrivenClock(TimePoint start = TimePoint(std::chrono::hours(1))) : m_now(start) {}

  TimePoint Now() const override {
    const std::lock_guard own(m_lock);
    return m_now;
  }

  void SleepUntil(TimePoint until) override {
    std::unique_lock own(m_lock);
    if (m_free && until > m_now) m_now = until;
    m_waitEnd = until;
    m_moved.wait(own, [&] { return m_now >= until; });
    m_waitEnd.reset();
  }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint until) override {
    {
      const std::lock_guard own(m_lock);
      if (m_free && until > m_now) m_now = until;
      if (m_now >= until) return;
      m_waitEnd = until;
      m_waiter = {lock.mutex(), &changed};
    }
    // Ended by the caller's notice or by MoveTo, which takes the caller's
    // lock to tell it: never between the look at the time and the wait.
    changed.wait(lock);
    const std::lock_guard own(m_lock);
    m_waitEnd.reset();
    m_waiter = {};
  }

  // Where the wait a thread is in ends; none while no thread waits.
  std::optional<TimePoint> WaitEnd() const {
    const std::lock_guard own(m_lock);
    return m_waitEnd;
  }

  void MoveTo(TimePoint to) { Move(to, false); }
  // From now on every wait ends at once at its end; the one under way too.
  void LetGo() { Move(Now(), true); }

 private:
  void Move(TimePoint to, bool letGo) {
    for (;;) {
      Waiter waiter;
      {
        const std::lock_guard own(m_lock);
        waiter = m_waiter;
      }
      // The waiter's lock first, as the waiter takes them; a waiter that
      // came or went meanwhile is looked at again.
      std::unique_lock<std::mutex> waiters;
      if (waiter.mutex != nullptr) waiters = std::unique_lock(*waiter.mutex);
      {
        const std::lock_guard own(m_lock);
        if (m_waiter.mutex != waiter.mutex || m_waiter.changed != waiter.changed) continue;
        if (letGo) {
          m_free = true;
          if (m_waitEnd && *m_waitEnd > to) to = *m_waitEnd;
        }
        if (to > m_now) m_now = to;
      }
      m_moved.notify_all();
      if (waiter.changed != nullptr) waiter.changed->notify_all();
      return;
    }
  }

  struct Waiter {
    std::mutex* mutex = nullptr;
    std::condition_variable* changed = nullptr;
  };

  mutable std::mutex m_lock;
  std::condition_variable m_moved;
  TimePoint m_now;
  std::optional<TimePoint> m_waitEnd;
  Waiter m_waiter;
  bool m_free = false;
};

#pragma once
#include <atomic>
#include <chrono>
#include <thread>

#include "clock/clock.h"

// Time that passes only when someone waits: every sleep and every timed wait
// moves it on to its end at once. Meant for one thread that moves it (the
// test's own, stepping the link, or the link's worker, the only thread of a
// run that waits on it); any thread may read it.
class VirtualClock final : public IClock {
 public:
  // Starts well away from zero, so that no time before the start is negative.
  explicit VirtualClock(TimePoint start = TimePoint(std::chrono::hours(1)))
      : m_now(start.time_since_epoch().count()) {}

  TimePoint Now() const override { return TimePoint(TimePoint::duration(m_now.load())); }
  void Advance(std::chrono::nanoseconds by) { MoveTo(Now() + by); }

  // A sleeper gives the other threads a turn, as a real one would: a worker
  // that sleeps through its rests does not starve the window.
  void SleepUntil(TimePoint until) override {
    MoveTo(until);
    std::this_thread::yield();
  }
  // Does not wait for a notice: the caller looks again at once, now at until.
  void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint until) override {
    MoveTo(until);
  }

 private:
  // Time never runs back.
  void MoveTo(TimePoint until) {
    const TimePoint::rep target = until.time_since_epoch().count();
    TimePoint::rep now = m_now.load();
    while (now < target && !m_now.compare_exchange_weak(now, target)) {
    }
  }

  std::atomic<TimePoint::rep> m_now;
};

#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "clock/clock.h"

// Time that stands still while anyone waits for a notice: a wait ends only
// when it is notified, so a read that only a wake can end shows whether the
// wake ended it, however slow the machine. A wait left unnotified for the
// whole patience (real time) gives up and moves time to its end, which the
// test then sees as GaveUp() rather than as a hang.
class StillClock final : public IClock {
 public:
  explicit StillClock(std::chrono::seconds patience = std::chrono::seconds(30)) : m_patience(patience) {}

  TimePoint Now() const override { return TimePoint(TimePoint::duration(m_now.load())); }
  void SleepUntil(TimePoint until) override { MoveTo(until); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint until) override {
    if (changed.wait_for(lock, m_patience) == std::cv_status::timeout) {
      m_gaveUp = true;
      MoveTo(until);
    }
  }

  bool GaveUp() const { return m_gaveUp; }

 private:
  void MoveTo(TimePoint until) {
    const TimePoint::rep target = until.time_since_epoch().count();
    TimePoint::rep now = m_now.load();
    while (now < target && !m_now.compare_exchange_weak(now, target)) {
    }
  }

  const std::chrono::seconds m_patience;
  std::atomic<TimePoint::rep> m_now{TimePoint(std::chrono::hours(1)).time_since_epoch().count()};
  std::atomic<bool> m_gaveUp{false};
};

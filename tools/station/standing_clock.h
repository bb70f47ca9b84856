#pragma once
// A clock whose reading stands at the moment it was made, for a window
// whose texts must be the same on every run (the screenshots): no rate and
// no time left is ever measured on it. Its waits take real time.
#include "clock/clock.h"

class StandingClock final : public IClock {
 public:
  TimePoint Now() const override { return m_reading; }
  void SleepUntil(TimePoint until) override { RealClock().SleepUntil(until); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint until) override {
    RealClock().WaitUntil(lock, changed, until);
  }

 private:
  const TimePoint m_reading = RealClock().Now();
};

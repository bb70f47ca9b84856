#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// The time the link and the virtual unit run on. Production uses the steady
// clock; tests hand in a virtual one, so that a retry schedule or a slow unit
// takes no real time and its times are exact.
class IClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~IClock() = default;

  virtual TimePoint Now() const = 0;
  // Returns once until has come; a timed sleep, so it may end a little late.
  virtual void SleepUntil(TimePoint until) = 0;
  // Waits on changed (whose mutex lock holds) until it is notified or until
  // has come. It may return sooner, so the caller checks again. The virtual
  // unit's device times: the steady clock's wait ends at until without the
  // timer slack of a thread's sleeps.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         TimePoint until) = 0;
};

// The steady clock, one for the process.
IClock& RealClock();

#include "clock/clock.h"

#include <sys/prctl.h>

#include <thread>

namespace {

class SteadyClock final : public IClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint until) override { std::this_thread::sleep_until(until); }
  // Lifts the thread's timer slack (50 us by default) for the wait alone: a
  // device's event comes at its time, as an interrupt does, and only the
  // scheduler's latency, the waiter's own, is left to show.
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint until) override {
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ::prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    changed.wait_until(lock, until);
    if (slack > 0) ::prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
  }
};

}  // namespace

IClock& RealClock() {
  static SteadyClock clock;
  return clock;
}

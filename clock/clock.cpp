#include "clock/clock.h"

#include <thread>

namespace {

class SteadyClock final : public IClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint until) override { std::this_thread::sleep_until(until); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint until) override {
    changed.wait_until(lock, until);
  }
};

}  // namespace

IClock& RealClock() {
  static SteadyClock clock;
  return clock;
}

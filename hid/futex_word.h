#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

// A 32-bit word two threads of this process hand work over by: the waiter
// sleeps in the kernel while the word holds what it last saw, the other side
// changes the word and wakes it. Unlike a condition variable there is no
// mutex to contend for and a timed wait reads no clock, which on a machine
// without a clock the vDSO can read (a guest under emulation) is a system
// call each time.
class FutexWord {
 public:
  std::uint32_t Load() const { return m_word.load(std::memory_order_acquire); }
  void Store(std::uint32_t value) { m_word.store(value, std::memory_order_release); }
  std::uint32_t FetchOr(std::uint32_t bits) { return m_word.fetch_or(bits, std::memory_order_acq_rel); }
  // Sets desired where the word holds expected; else expected takes what it holds.
  bool CompareExchange(std::uint32_t& expected, std::uint32_t desired) {
    return m_word.compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                          std::memory_order_acquire);
  }

  // Sleeps while the word holds seen: until woken, a signal or timeout. May
  // return early; the caller looks at the word again.
  void WaitWhile(std::uint32_t seen, std::chrono::nanoseconds timeout) const;
  void WaitWhile(std::uint32_t seen) const;
  void WakeAll() const;

 private:
  std::atomic<std::uint32_t> m_word{0};
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

// A monotonic time that costs no system call where the vDSO gives no fine
// clock; it moves once a kernel tick, so it serves to bound repeated waits.
std::chrono::nanoseconds CoarseNow();

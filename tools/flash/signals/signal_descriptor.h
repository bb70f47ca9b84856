#pragma once
#include <signal.h>

// The ending signals (interrupt.h) as a descriptor a wait can watch (poll),
// for as long as the object lives. They are held back meanwhile, so that they reach the
// descriptor, not the process; one not taken is delivered when the object
// goes, so a signal that comes just as the wait ends still ends the tool. An
// ignored signal (SIGINT in a script's background job) stays ignored.
class SignalDescriptor {
 public:
  SignalDescriptor();
  ~SignalDescriptor();
  SignalDescriptor(const SignalDescriptor&) = delete;
  SignalDescriptor& operator=(const SignalDescriptor&) = delete;

  int Fd() const { return m_fd; }
  // The first signal that came, 0 while none; taken from the descriptor.
  int Take();

 private:
  sigset_t m_signals{};
  sigset_t m_previousMask{};
  bool m_blocked = false;
  int m_fd = -1;
  int m_first = 0;
};

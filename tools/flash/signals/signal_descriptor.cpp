/*
 * Blocks the ending signals that are not ignored and reads them from a signalfd instead.
 */
#include "tools/flash/signals/signal_descriptor.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "tools/flash/signals/interrupt.h"

SignalDescriptor::SignalDescriptor() {
  sigemptyset(&m_signals);
  for (const EndingSignal& ending : ENDING_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(ending.signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&m_signals, ending.signal);
    }
  }
  // On failure the descriptor stays -1 and Take returns 0.
  if (::pthread_sigmask(SIG_BLOCK, &m_signals, &m_previousMask) != 0) return;
  m_blocked = true;
  m_fd = ::signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalDescriptor::~SignalDescriptor() {
  if (m_fd >= 0) ::close(m_fd);
  // Restoring the mask delivers a signal still pending.
  if (m_blocked) ::pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

int SignalDescriptor::Take() {
  signalfd_siginfo taken{};
  // The descriptor does not block, so the loop ends once it is drained; later signals are read but
  // the first is kept.
  while (m_fd >= 0 && ::read(m_fd, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
    if (m_first == 0) m_first = static_cast<int>(taken.ssi_signo);
  }
  return m_first;
}

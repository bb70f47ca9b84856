#include "tools/flash/signals/interrupt.h"

#include <pthread.h>
#include <atomic>

#include <csignal>

namespace {

// Lock-free, so that the handler may store to it.
std::atomic<int> s_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteInterrupt(int signal) {
  int none = 0;
  s_caught.compare_exchange_strong(none, signal);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarted, so that the link's reads and writes are not cut short by a
  // signal: the run ends on the stop path, not on a failed transfer.
  action.sa_flags = SA_RESTART;
  sigset_t caught;
  sigemptyset(&caught);
  for (const EndingSignal& ending : ENDING_SIGNALS) {
    // A signal ignored on entry (SIGINT in a script's background job) stays
    // ignored, as the caller asked.
    struct sigaction current {};
    if (sigaction(ending.signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaction(ending.signal, &action, nullptr);
      sigaddset(&caught, ending.signal);
    }
  }
  // A mask inherited blocked (a parent that forked while it held signals
  // back) would keep a caught signal pending for ever: the run would go on.
  pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

int CaughtInterrupt() {
  return s_caught.load();
}

std::string InterruptedUnitLine(int signal, UnitState state) {
  const EndingSignal* ending = FindEndingSignal(signal);
  if (ending == nullptr) ending = FindEndingSignal(SIGINT);
  std::string line = std::string(ending->ends) + " (" + ending->name + "): ";
  switch (state) {
    case UnitState::Untouched:
      line += "the unit was not changed; nothing was erased or written";
      break;
    case UnitState::Erasing:
      line += "the unit may be erased; it keeps its bootloader and must be flashed again";
      break;
    case UnitState::Writing:
      line += "the unit is erased and partly written; it keeps its bootloader and must be flashed again";
      break;
    case UnitState::Written:
      line += "the unit is written but not verified; it must be flashed again";
      break;
  }
  return line;
}

#pragma once
#include <csignal>

// A signal that would end the process at once: caught, it ends a run
// cleanly instead. The handler only notes the signal, and the run that sees
// it stops the link, says what state the unit was left in, writes its record
// and ends with 128 + the signal, as shells report a process it ended. A
// parent that runs one child per unit can catch the same way and pass the
// signal on.
struct EndingSignal {
  int signal;
  const char* name;     // "SIGTERM"
  const char* ends;     // how the state line says it: "terminated"
  const char* meaning;  // how the exit table says it: "ended by SIGTERM"
  int seriousness;      // among the statuses, worst first (exit_status)
};

// Every signal whose default action ends the process, but those the kernel
// sends for a fault of the process itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGSYS, SIGABRT), which must end it, SIGPIPE, which the tool
// ignores, and the real-time ones; in numeric order. A stop someone asked
// for (SIGTERM, SIGQUIT, SIGHUP, Ctrl-C) ranks worst.
inline constexpr EndingSignal ENDING_SIGNALS[] = {
    {SIGHUP, "SIGHUP", "hung up", "ended by SIGHUP", 3},
    {SIGINT, "SIGINT", "interrupted", "interrupted by SIGINT", 4},
    {SIGQUIT, "SIGQUIT", "quit", "ended by SIGQUIT", 2},
    {SIGUSR1, "SIGUSR1", "ended", "ended by SIGUSR1", 5},
    {SIGUSR2, "SIGUSR2", "ended", "ended by SIGUSR2", 6},
    {SIGALRM, "SIGALRM", "ended", "ended by SIGALRM", 7},
    {SIGTERM, "SIGTERM", "terminated", "ended by SIGTERM", 1},
    {SIGSTKFLT, "SIGSTKFLT", "ended", "ended by SIGSTKFLT", 8},
    {SIGXCPU, "SIGXCPU", "ended", "ended by SIGXCPU (the CPU time limit)", 9},
    {SIGXFSZ, "SIGXFSZ", "ended", "ended by SIGXFSZ (the file size limit)", 10},
    {SIGVTALRM, "SIGVTALRM", "ended", "ended by SIGVTALRM", 11},
    {SIGPROF, "SIGPROF", "ended", "ended by SIGPROF", 12},
    {SIGIO, "SIGIO", "ended", "ended by SIGIO", 13},
    {SIGPWR, "SIGPWR", "ended", "ended by SIGPWR", 14},
};
inline constexpr int WORST_NOT_A_SIGNAL = 15;  // seriousness below every signal's

// The list's entry for signal; null for one not in it.
constexpr const EndingSignal* FindEndingSignal(int signal) {
  for (const EndingSignal& ending : ENDING_SIGNALS) {
    if (ending.signal == signal) return &ending;
  }
  return nullptr;
}

/*
 * Records the first ending signal and words what it left behind. The handler stores only a number,
 * which the run polls through CaughtInterrupt. Meanwhile UnitLogWatch follows the log text to know
 * the unit's state, and InterruptedUnitLine joins signal and state into one message.
 */
#include "tools/flash/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

// Lock-free, so that the handler may store to it.
std::atomic<int> s_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Stores only over 0, so a second signal, even one arriving inside this handler, does not replace
// the first.
extern "C" void NoteInterrupt(int signal) {
  int none = 0;
  s_caught.compare_exchange_strong(none, signal);
}

// The trailing space belongs to the prefix, so what follows it is the bare version.
constexpr std::string_view VERSION_LINE = "Bootloader Firmware Version: ";

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarted, so that the link's reads and writes are not cut short by a
  // signal: the run ends on the stop path, not on a failed transfer.
  action.sa_flags = SA_RESTART;
  for (const int signal : ENDING_SIGNALS) {
    // A signal ignored on entry (SIGINT in a script's background job) stays
    // ignored, as the caller asked.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
}

int CaughtInterrupt() {
  return s_caught.load();
}

FlashExit ExitForInterrupt(int signal) {
  switch (signal) {
    case SIGTERM:
      return FlashExit::Terminated;
    case SIGHUP:
      return FlashExit::HungUp;
    case SIGQUIT:
      return FlashExit::Quit;
    default:
      return FlashExit::Interrupted;
  }
}

// Text may arrive cut anywhere: "Erace Fl" is kept until "ash...\r\n" completes it. The '\n' is
// then at 15 and the '\r' at 14, so LogLine gets the 14 characters it compares.
void UnitLogWatch::LogText(std::string_view appended) {
  m_partialLine.append(appended);
  std::size_t start = 0;
  for (std::size_t end = m_partialLine.find('\n'); end != std::string::npos;
       end = m_partialLine.find('\n', start)) {
    std::size_t length = end - start;
    // The length test keeps an empty line from looking at the character before its start.
    if (length > 0 && m_partialLine[end - 1] == '\r') --length;
    LogLine(std::string_view(m_partialLine).substr(start, length));
    start = end + 1;
  }
  // Erased after the loop, since start indexes into this buffer; an unfinished line stays for the
  // next call.
  m_partialLine.erase(0, start);
}

// Whole lines are compared, so these texts must match the log letter for letter, "Erace" included.
void UnitLogWatch::LogLine(std::string_view line) {
  if (line.starts_with(VERSION_LINE)) {
    m_bootloader = std::string(line.substr(VERSION_LINE.size()));
  } else if (line == "Erace Flash...") {
    m_state = UnitState::Erasing;
  } else if (line == "Write Flash...") {
    m_state = UnitState::Writing;
  } else if (line == "Programming completed") {
    m_state = UnitState::Written;
  }
}

std::string InterruptedUnitLine(int signal, UnitState state) {
  std::string line;
  switch (signal) {
    case SIGTERM:
      line = "terminated (SIGTERM): ";
      break;
    case SIGHUP:
      line = "hung up (SIGHUP): ";
      break;
    case SIGQUIT:
      line = "quit (SIGQUIT): ";
      break;
    default:
      line = "interrupted (SIGINT): ";
      break;
  }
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

#pragma once
// What a child process that flashes one unit tells its parent, as typed
// events: one JSON object a line on a descriptor of their own. The lines
// the child prints are for people; the parent never reads them back.
#include <optional>
#include <string>
#include <string_view>

#include "app/run_phase.h"

// What the unit was left as at a phase, for the user to act on.
enum class UnitState {
  Untouched,  // nothing was erased or written yet
  Erasing,    // the erase was requested
  Writing,    // the erase is done; the writing began
  Written,    // every record was written; the verification had not ended
};

UnitState StateAt(UnitPhase phase);

// The run's figure once phase has begun, whether or not a figure came: the
// writing takes nearly all of an update's time, from 2 % to 96 %; -1 before
// the erase.
constexpr int PercentAtStart(UnitPhase phase) {
  switch (phase) {
    case UnitPhase::Erasing:
      return 0;
    case UnitPhase::Writing:
      return 2;
    case UnitPhase::Written:
      return 96;
    case UnitPhase::Verifying:
      return 98;
    case UnitPhase::Loading:
    case UnitPhase::Opening:
    case UnitPhase::Connecting:
      break;
  }
  return -1;
}
// "not changed", "maybe erased", "partly written", "written, not verified".
std::string_view StateWords(UnitState state);

struct UnitEvent {
  enum class Kind { Phase, Progress, Bootloader, Box, Verdict };
  Kind kind = Kind::Phase;
  UnitPhase phase = UnitPhase::Loading;  // Phase; Verdict: the last phase reached
  int percent = 0;                       // Progress: 0 to 100
  std::string bootloader;                // Bootloader: "1.10"
  // Box: the window's box ("Update Success") and the cause and hint beneath.
  std::string boxText;
  std::string boxDetail;
  // Verdict: its word and exit status, and the run's time from its start.
  std::string verdict;
  int status = 0;
  double seconds = 0;
};

UnitEvent PhaseEvent(UnitPhase phase);
UnitEvent ProgressEvent(int percent);
UnitEvent BootloaderEvent(std::string version);
UnitEvent BoxEvent(std::string text, std::string detail);
UnitEvent VerdictEvent(std::string word, int status, UnitPhase lastPhase, double seconds);

// The event as one line, its end included.
std::string EventLine(const UnitEvent& event);
// The event a line holds (without its end); nullopt for anything else.
std::optional<UnitEvent> ParseEventLine(std::string_view line);

// Writes events to a descriptor, each line whole in one write.
class UnitEventWriter {
 public:
  explicit UnitEventWriter(int fd = -1) : m_fd(fd) {}
  bool IsOpen() const { return m_fd >= 0; }
  // False once the reader is gone: the parent has died.
  bool Send(const UnitEvent& event);

 private:
  int m_fd;
};

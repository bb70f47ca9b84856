#pragma once
#include <chrono>
#include <string>

#include "tests/fault/fault_plan.h"

// How one complete update through the updater window ended.
struct UpdateOutcome {
  std::string verdict;  // the text of the box the window ended with
  int boxes = 0;        // boxes shown; exactly one is expected
  bool ended = false;   // the window closed
  // The unit's whole flash is what the file must leave: the generator's image
  // in the image area (erased where the file writes nothing), the boot flash
  // untouched.
  bool flashMatches = false;
  int foreignAnswers = 0;      // answers out of turn handed to the tool
  bool queuedApplied = false;  // the plan's queued answer reached the tool
  std::chrono::milliseconds took{0};
  std::string log;  // the window's log

  bool Success() const { return verdict == "Update Success"; }
  bool FalseSuccess() const { return Success() && !flashMatches; }
  // The unit's CRC over its flash would have matched the file's.
  bool FalseMismatch() const;
};

inline constexpr const char* VERDICT_SUCCESS = "Update Success";
inline constexpr const char* VERDICT_MISMATCH = "Verification failed";
inline constexpr const char* VERDICT_SILENCE = "No Response from the device. Operation failed";

inline bool UpdateOutcome::FalseMismatch() const {
  return verdict == VERDICT_MISMATCH && flashMatches;
}

// Writes the plan's firmware to a file of its own, runs the updater window on
// the headless host against a virtual unit with the plan's faults, pressing
// EXEC UPDATE when the window offers it and answering every box with OK, and
// compares the unit's whole flash with the generator's image afterwards. A run that
// has not ended after the watchdog's time ends the process with a message.
// The update starts from the process-wide buffers of a fresh process.
//
// With virtualTime the link and the unit share a virtual clock that only the
// link's worker moves on: the retry intervals, the unit's device times and
// answer delays pass as soon as the worker waits on them, and their order is
// exact, while the window runs in real time and, seen from the link, takes
// as long as it likes between a notice and its next command. The watchdog
// keeps real time.
UpdateOutcome RunUpdate(const FaultPlan& plan, std::chrono::seconds watchdog, bool virtualTime = false);

#pragma once
// One whole process of a benchmark, its output and its typed events (the
// descriptor 3 that kelvox-flash's --events-fd 3 writes to) read as they
// come, each line stamped with when it reached us.
#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TimedLine {
  std::string text;
  std::chrono::steady_clock::time_point at;
};

struct TimedRun {
  int status = -1;  // its exit status; -1 when it did not exit
  rusage usage{};
  std::chrono::steady_clock::time_point started;  // just before the fork
  std::chrono::steady_clock::time_point ended;    // when it was reaped
  std::vector<TimedLine> output;                  // standard output
  std::vector<TimedLine> events;                  // descriptor 3, one JSON object a line

  // When the first output line with this text arrived.
  std::optional<std::chrono::steady_clock::time_point> LineAt(std::string_view text) const;
  // When the first event of this kind arrived ("bootloader", "box"), or of
  // kind "phase" with this phase ("writing").
  std::optional<std::chrono::steady_clock::time_point> EventAt(std::string_view kind,
                                                               std::string_view phase = {}) const;
};

// Runs command (an executable's path and its arguments) to its end;
// pinnedCpu: on that one core, when not negative.
TimedRun RunTimed(const std::vector<std::string>& command, int pinnedCpu = -1);

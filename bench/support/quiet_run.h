#pragma once
// One whole process of a benchmark, run to its end with its output thrown
// away: how it ended, how long it took and what it used.
#include <sys/resource.h>

#include <string>
#include <vector>

struct QuietRun {
  int status = -1;     // its exit status; -1 when it did not exit
  double seconds = 0;  // wall-clock, from before the fork to the reaping
  rusage usage{};      // of the process and its waited-for children
};

// command[0] is looked up on PATH unless it holds a slash.
QuietRun RunQuietly(const std::vector<std::string>& command);

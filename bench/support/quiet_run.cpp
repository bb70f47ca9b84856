/*
 * Runs one command through RunCommand with its output discarded, and reports its status, resource
 * usage and the wall-clock seconds around the call.
 */
#include "bench/support/quiet_run.h"

#include <chrono>

#include "tests/support/child_process.h"

QuietRun RunQuietly(const std::vector<std::string>& command) {
  QuietRun run;
  const auto started = std::chrono::steady_clock::now();
  // command must not be empty: its first word is the program.
  const ChildResult child = RunCommand({.path = command[0],
                                        .arguments = {command.begin() + 1, command.end()},
                                        .output = ChildOutput::Discarded});
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.status = child.status;
  run.usage = child.usage;
  return run;
}

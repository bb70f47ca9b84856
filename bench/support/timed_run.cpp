/*
 * Runs a command and stamps each complete line of its output and events on arrival. RunTimed fills
 * both lists through a callback given to RunCommand. LineAt and EventAt then scan them in arrival
 * order, so the first match wins, and none gives nullopt.
 */
#include "bench/support/timed_run.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

std::optional<std::chrono::steady_clock::time_point> TimedRun::LineAt(std::string_view text) const {
  for (const TimedLine& line : output) {
    if (line.text == text) return line.at;
  }
  return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> TimedRun::EventAt(std::string_view kind,
                                                                       std::string_view phase) const {
  for (const TimedLine& line : events) {
    // With exceptions off, a line that is not JSON becomes a discarded value, which is_object()
    // turns away.
    const nlohmann::json event = nlohmann::json::parse(line.text, nullptr, false);
    if (!event.is_object() || event.value("event", "") != kind) continue;
    if (phase.empty() || event.value("phase", "") == phase) return line.at;
  }
  return std::nullopt;
}

TimedRun RunTimed(const std::vector<std::string>& command, int pinnedCpu) {
  TimedRun run;
  // Each stream's complete lines, stamped when they came.
  std::size_t split[2] = {0, 0};
  const auto stamp = [&](pid_t, ChildStream stream, const std::string& text) {
    if (stream == ChildStream::Err) return;
    std::vector<TimedLine>& lines = stream == ChildStream::Out ? run.output : run.events;
    // Where this stream's first unstamped line begins in text, kept between calls: after "ab\ncd"
    // it is 3, and "cd" waits for its newline.
    std::size_t& from = split[stream == ChildStream::Out ? 0 : 1];
    // Lines completed in one call share one time.
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t end = text.find('\n', from); end != std::string::npos; end = text.find('\n', from)) {
      lines.push_back({text.substr(from, end - from), now});
      from = end + 1;
    }
  };
  run.started = std::chrono::steady_clock::now();
  const ChildResult child = RunCommand({.path = command[0],
                                        .arguments = {command.begin() + 1, command.end()},
                                        .events = true,
                                        .pinnedCpu = pinnedCpu,
                                        .watch = stamp});
  // Taken before the echo below, so that printing is not timed.
  run.ended = std::chrono::steady_clock::now();
  run.status = child.status;
  run.usage = child.usage;
  // What it said on standard error, for whoever runs the benchmark.
  std::fputs(child.err.c_str(), stderr);
  return run;
}

#pragma once
// A whole process run to its end, as a script or a terminal would run it:
// for the tests, and for the benches, which time it and read its usage.
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

struct ChildResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output (with a terminal: all the terminal got)
  std::string err;
  std::string events;  // descriptor 3, where the command asks for it
  rusage usage{};      // of the process and its waited-for children
};

// Standard input is /dev/null. With Terminal, standard output is a
// pseudo-terminal that passes bytes unchanged (no LF to CR LF); with
// ClosedPipe, a pipe whose reader has gone, as after `| head -1`; with
// Discarded, standard output and error go to /dev/null.
enum class ChildOutput { Pipe, Terminal, ClosedPipe, Discarded };
enum class ChildStream { Out, Err, Events };

struct ChildCommand {
  std::string path{};  // looked up on PATH unless it holds a slash
  std::vector<std::string> arguments{};
  ChildOutput output = ChildOutput::Pipe;
  // Each "NAME=value" set, each "NAME" alone removed. A terminal is
  // TERM=xterm unless this says otherwise.
  std::vector<std::string> environment{};
  // signal, once standard output so far matches signalOn somewhere (once
  // only; never when it does not come).
  std::optional<std::regex> signalOn{};
  int signal = 0;
  bool events = false;  // a pipe on descriptor 3
  int pinnedCpu = -1;   // on that one core, when not negative
  // Each time more of a stream comes: the child's id, the stream, all of it so far.
  std::function<void(pid_t, ChildStream, const std::string&)> watch{};
};

ChildResult RunCommand(const ChildCommand& command);

// Runs every command at once and gives their results in the commands'
// order: runs that mostly wait (on a unit's timing or its retries) wait side
// by side.
std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands);

// The tests' short forms of RunCommand.
ChildResult RunChild(const std::string& path, const std::vector<std::string>& arguments,
                     ChildOutput output = ChildOutput::Pipe);
ChildResult RunChildWithEnvironment(const std::string& path, const std::vector<std::string>& arguments,
                                    ChildOutput output, const std::vector<std::string>& environment);
ChildResult RunChildSignalledOn(const std::string& path, const std::vector<std::string>& arguments,
                                ChildOutput output, const std::regex& trigger, int signal);
// watch is called with the child's id and its standard output so far.
ChildResult RunChildWatched(const std::string& path, const std::vector<std::string>& arguments,
                            ChildOutput output, const std::function<void(pid_t, const std::string&)>& watch);

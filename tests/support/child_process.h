#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// Runs an executable to its end, as a script or a terminal would.
struct ChildResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output (with a terminal: all the terminal got)
  std::string err;
};

enum class ChildOutput { Pipe, Terminal, ClosedPipe };

// Standard input is /dev/null. With ChildOutput::Terminal, standard output is
// a pseudo-terminal that passes bytes unchanged (no LF to CR LF); with
// ClosedPipe, a pipe whose reader has gone, as after `| head -1`.
ChildResult RunChild(const std::string& path, const std::vector<std::string>& arguments,
                     ChildOutput output = ChildOutput::Pipe);

// As RunChild, with the environment changed: each "NAME=value" set, each
// "NAME" alone removed. A terminal is TERM=xterm unless this says otherwise.
ChildResult RunChildWithEnvironment(const std::string& path, const std::vector<std::string>& arguments,
                                    ChildOutput output, const std::vector<std::string>& environment);

// As RunChild, and sends the child signal once its standard output so far
// matches trigger somewhere (once only; never when it does not come).
ChildResult RunChildSignalledOn(const std::string& path, const std::vector<std::string>& arguments,
                                ChildOutput output, const std::regex& trigger, int signal);

// One run of RunChildren: what RunChildWithEnvironment is given, and, when
// signalOn is set, what RunChildSignalledOn is.
struct ChildCommand {
  std::string path{};
  std::vector<std::string> arguments{};
  ChildOutput output = ChildOutput::Pipe;
  std::vector<std::string> environment{};
  std::optional<std::regex> signalOn{};
  int signal = 0;
};

// Runs every command at once, each as RunChildWithEnvironment (or
// RunChildSignalledOn) does, and gives their results in the commands' order:
// runs that mostly wait (on a unit's timing or its retries) wait side by
// side.
std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands);

// As RunChild, and calls watch with the child's process id and its standard
// output so far each time more of it comes.
ChildResult RunChildWatched(const std::string& path, const std::vector<std::string>& arguments,
                            ChildOutput output, const std::function<void(pid_t, const std::string&)>& watch);

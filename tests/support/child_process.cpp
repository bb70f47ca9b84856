/*
 * Runs a program to its end and collects its output, exit status and resource usage. RunCommand
 * prepares the environment and streams, forks, then reads until the streams end and only after
 * that waits for the child. The short forms fill in a ChildCommand and go through it, and
 * RunChildren gives each command a thread of its own. Those threads share one lock, which covers
 * the making of descriptors and the fork but not the reading, so the children still run side by
 * side.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <mutex>

namespace {

// The parent's environment with changes: "NAME=value" sets, "NAME" removes.
std::vector<std::string> Environment(ChildOutput output, const std::vector<std::string>& changes) {
  std::vector<std::string> wanted;
  // A terminal test must not depend on the TERM it was started under.
  if (output == ChildOutput::Terminal) wanted.emplace_back("TERM=xterm");
  // The caller's changes follow the default and so win over it: TERM=dumb replaces TERM=xterm, and
  // a bare TERM removes it.
  wanted.insert(wanted.end(), changes.begin(), changes.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const std::string& change : wanted) {
    const std::string name = change.substr(0, change.find('='));
    // Compares whole names, so PATH leaves PATH_EXTRA alone. Erasing before adding keeps one entry
    // for a name, and the last change to it counts.
    std::erase_if(environment, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  return environment;
}

// The parent's ends and the child's of one stream; -1 where there is none.
struct Ends {
  int read = -1;
  int write = -1;
};

// Resetting to -1 lets RunCommand close every end at the finish, including those it has closed
// already.
void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads every stream until each reports its end (a terminal's master reports
// EIO once the child has gone), signalling and watching as the command asks.
void Drain(const ChildCommand& c, pid_t pid, Ends (&ends)[3], ChildResult& result) {
  pollfd fds[3];
  // In the order of ChildStream, because the index is cast to it for watch.
  std::string* sinks[3] = {&result.out, &result.err, &result.events};
  int open = 0;
  for (int i = 0; i < 3; ++i) {
    // poll skips a negative descriptor, so a stream that was not asked for, or has ended, can keep
    // its place in the array.
    fds[i] = {ends[i].read, POLLIN, 0};
    if (ends[i].read >= 0) ++open;
  }
  bool signalled = false;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        if (c.watch) c.watch(pid, static_cast<ChildStream>(i), *sinks[i]);
        // Searches all the output so far, so a match may begin in one read and end in a later one.
        if (i == 0 && c.signalOn && !signalled && std::regex_search(result.out, *c.signalOn)) {
          ::kill(pid, c.signal);
          signalled = true;
        }
      } else if (got == 0 || errno != EINTR) {
        // Only stops the polling. The descriptor itself stays open until RunCommand closes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Held from a run's first descriptor to its fork: a terminal's descriptors
// are marked close-on-exec only after they are made, and a child forked for
// another run in between would hold this run's terminal open after its end.
std::mutex g_forking;

// The streams the command asks for; false (none left open) when one cannot be made.
bool OpenStreams(const ChildCommand& c, Ends (&ends)[3]) {
  int pipeEnds[2];
  if (c.output == ChildOutput::Terminal) {
    termios mode{};
    ::cfmakeraw(&mode);
    if (::openpty(&ends[0].read, &ends[0].write, nullptr, &mode, nullptr) != 0) return false;
    ::fcntl(ends[0].read, F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[0].write, F_SETFD, FD_CLOEXEC);
  } else if (c.output != ChildOutput::Discarded) {
    // Close-on-exec from the start: a write end inherited by some other child would keep this pipe
    // from ever reporting its end.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    ends[0] = {pipeEnds[0], pipeEnds[1]};
  }
  // Standard error is left out only when output is discarded, and the events pipe is made only on
  // request.
  for (const int i : {1, 2}) {
    if (i == 1 ? c.output == ChildOutput::Discarded : !c.events) continue;
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      for (Ends& end : ends) {
        Close(end.read);
        Close(end.write);
      }
      return false;
    }
    ends[i] = {pipeEnds[0], pipeEnds[1]};
  }
  return true;
}

}  // namespace

ChildResult RunCommand(const ChildCommand& c) {
  ChildResult result;
  const std::vector<std::string> environment = Environment(c.output, c.environment);
  // The pointers lead into c and environment, which must stay unchanged until the exec. Both lists
  // are built before the fork because a child forked from a threaded process should do as little
  // as possible before its exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(c.path.c_str()));
  for (const std::string& argument : c.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  std::unique_lock forking(g_forking);
  Ends ends[3];
  // The result still has status -1 here, as it does when the fork fails.
  if (!OpenStreams(c, ends)) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (c.pinnedCpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c.pinnedCpu, &one);
      // A failed pinning shows as exit status 126, and a program that cannot be started as 127.
      if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(ends[0].write >= 0 ? ends[0].write : devNull, STDOUT_FILENO);
    ::dup2(ends[1].write >= 0 ? ends[1].write : devNull, STDERR_FILENO);
    // Comes after the other copies, since 3 may be the number of a descriptor they are made from.
    if (ends[2].write >= 0) ::dup2(ends[2].write, 3);  // dup2 leaves the copy open across exec
    ::execvpe(c.path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  forking.unlock();
  // While the parent held a write end itself, its reads would never come to an end.
  for (Ends& end : ends) Close(end.write);
  // Closed before Drain, which then skips the stream, and the child's writes to it fail for want
  // of a reader.
  if (c.output == ChildOutput::ClosedPipe) Close(ends[0].read);
  if (pid > 0) Drain(c, pid, ends, result);
  // Before the wait: should Drain have given up early, a child blocked on a full pipe gets an
  // error instead of blocking for ever.
  for (Ends& end : ends) Close(end.read);
  int status = 0;
  // wait4 returns the usage together with the status. A child ended by a signal has not exited
  // normally and keeps -1.
  if (pid > 0 && ::wait4(pid, &status, 0, &result.usage) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands) {
  std::vector<std::future<ChildResult>> runs;
  runs.reserve(commands.size());
  for (const ChildCommand& c : commands) {
    // Holding c by reference works because every run is finished before this function returns.
    // launch::async forces a thread for each, where a deferred run would wait its turn.
    runs.push_back(std::async(std::launch::async, [&c] { return RunCommand(c); }));
  }
  std::vector<ChildResult> results;
  results.reserve(runs.size());
  for (std::future<ChildResult>& run : runs) results.push_back(run.get());
  return results;
}

ChildResult RunChild(const std::string& path, const std::vector<std::string>& arguments, ChildOutput output) {
  return RunCommand({.path = path, .arguments = arguments, .output = output});
}

ChildResult RunChildWithEnvironment(const std::string& path, const std::vector<std::string>& arguments,
                                    ChildOutput output, const std::vector<std::string>& environment) {
  return RunCommand({.path = path, .arguments = arguments, .output = output, .environment = environment});
}

ChildResult RunChildSignalledOn(const std::string& path, const std::vector<std::string>& arguments,
                                ChildOutput output, const std::regex& trigger, int signal) {
  return RunCommand(
      {.path = path, .arguments = arguments, .output = output, .signalOn = trigger, .signal = signal});
}

ChildResult RunChildWatched(const std::string& path, const std::vector<std::string>& arguments,
                            ChildOutput output, const std::function<void(pid_t, const std::string&)>& watch) {
  return RunCommand({.path = path,
                     .arguments = arguments,
                     .output = output,
                     .watch = [&watch](pid_t pid, ChildStream stream, const std::string& text) {
                       // The command's watch hears of every stream, so the others are filtered out
                       // here.
                       if (stream == ChildStream::Out) watch(pid, text);
                     }});
}

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <mutex>

namespace {

// What to send the child once its output holds a text.
struct Signalling {
  pid_t pid = -1;
  const std::regex* trigger = nullptr;
  int signal = 0;
  bool sent = false;
  std::function<void(pid_t, const std::string&)> watch;  // instead of the trigger, when set
};

// Reads both descriptors until each reports its end (a terminal's master
// reports EIO once the child has gone).
void Drain(int outFd, int errFd, std::string& out, std::string& err, Signalling* signalling = nullptr) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        if (signalling != nullptr && signalling->watch && i == 0) signalling->watch(signalling->pid, out);
        if (signalling != nullptr && !signalling->watch && !signalling->sent && i == 0 &&
            std::regex_search(out, *signalling->trigger)) {
          ::kill(signalling->pid, signalling->signal);
          signalling->sent = true;
        }
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

namespace {

// The parent's environment with changes: "NAME=value" sets, "NAME" removes.
std::vector<std::string> Environment(ChildOutput output, const std::vector<std::string>& changes) {
  std::vector<std::string> wanted;
  // A terminal test must not depend on the TERM it was started under.
  if (output == ChildOutput::Terminal) wanted.emplace_back("TERM=xterm");
  wanted.insert(wanted.end(), changes.begin(), changes.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const std::string& change : wanted) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(environment, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  return environment;
}

// Held from a run's first descriptor to its fork: a terminal's descriptors
// are marked close-on-exec only after they are made, and a child forked for
// another run in between would hold this run's terminal open after its end.
std::mutex g_forking;

ChildResult Run(const std::string& path, const std::vector<std::string>& arguments, ChildOutput output,
                Signalling* signalling, const std::vector<std::string>& changes = {}) {
  ChildResult result;
  const std::vector<std::string> environment = Environment(output, changes);
  std::unique_lock forking(g_forking);
  int outRead = -1;
  int outWrite = -1;
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  if (output == ChildOutput::Terminal) {
    termios mode{};
    ::cfmakeraw(&mode);
    if (::openpty(&outRead, &outWrite, nullptr, &mode, nullptr) != 0) return result;
    ::fcntl(outRead, F_SETFD, FD_CLOEXEC);
    ::fcntl(outWrite, F_SETFD, FD_CLOEXEC);
  } else {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    outRead = outPipe[0];
    outWrite = outPipe[1];
    if (output == ChildOutput::ClosedPipe) {
      ::close(outRead);
      outRead = -1;
    }
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(outWrite, STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  forking.unlock();
  ::close(outWrite);
  ::close(errPipe[1]);
  if (signalling != nullptr) signalling->pid = pid;
  if (pid > 0) Drain(outRead, errPipe[0], result.out, result.err, signalling);
  if (outRead >= 0) ::close(outRead);
  ::close(errPipe[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace

ChildResult RunChild(const std::string& path, const std::vector<std::string>& arguments, ChildOutput output) {
  return Run(path, arguments, output, nullptr);
}

ChildResult RunChildWithEnvironment(const std::string& path, const std::vector<std::string>& arguments,
                                    ChildOutput output, const std::vector<std::string>& environment) {
  return Run(path, arguments, output, nullptr, environment);
}

ChildResult RunChildSignalledOn(const std::string& path, const std::vector<std::string>& arguments,
                                ChildOutput output, const std::regex& trigger, int signal) {
  Signalling signalling;
  signalling.trigger = &trigger;
  signalling.signal = signal;
  return Run(path, arguments, output, &signalling);
}

ChildResult RunChildWatched(const std::string& path, const std::vector<std::string>& arguments,
                            ChildOutput output, const std::function<void(pid_t, const std::string&)>& watch) {
  Signalling signalling;
  signalling.watch = watch;
  return Run(path, arguments, output, &signalling);
}

std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands) {
  std::vector<std::future<ChildResult>> runs;
  runs.reserve(commands.size());
  for (const ChildCommand& c : commands) {
    runs.push_back(std::async(std::launch::async, [&c] {
      Signalling signalling;
      if (c.signalOn) {
        signalling.trigger = &*c.signalOn;
        signalling.signal = c.signal;
      }
      return Run(c.path, c.arguments, c.output, c.signalOn ? &signalling : nullptr, c.environment);
    }));
  }
  std::vector<ChildResult> results;
  results.reserve(runs.size());
  for (std::future<ChildResult>& run : runs) results.push_back(run.get());
  return results;
}

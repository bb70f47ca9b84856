#include "bench/support/timed_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace {

// Reads what is there on fd into lines; false once it has ended.
bool ReadLines(int fd, std::string& pending, std::vector<TimedLine>& lines) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  const auto now = std::chrono::steady_clock::now();
  pending.append(buffer, static_cast<std::size_t>(got));
  for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    lines.push_back({pending.substr(0, end), now});
    pending.erase(0, end + 1);
  }
  return true;
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> TimedRun::LineAt(std::string_view text) const {
  for (const TimedLine& line : output) {
    if (line.text == text) return line.at;
  }
  return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> TimedRun::EventAt(std::string_view kind,
                                                                       std::string_view phase) const {
  for (const TimedLine& line : events) {
    const nlohmann::json event = nlohmann::json::parse(line.text, nullptr, false);
    if (!event.is_object() || event.value("event", "") != kind) continue;
    if (phase.empty() || event.value("phase", "") == phase) return line.at;
  }
  return std::nullopt;
}

TimedRun RunTimed(const std::vector<std::string>& command, int pinnedCpu) {
  TimedRun run;
  int outPipe[2];
  int eventPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(eventPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return run;
  }
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  run.started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (pinnedCpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(pinnedCpu, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
    }
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(eventPipe[1], 3);  // dup2 leaves the copy open across exec
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(eventPipe[1]);
  std::string pendingOut;
  std::string pendingEvents;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {eventPipe[0], POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!ReadLines(fds[i].fd, i == 0 ? pendingOut : pendingEvents, i == 0 ? run.output : run.events)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  if (pid > 0 && ::wait4(pid, &status, 0, &run.usage) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.ended = std::chrono::steady_clock::now();
  return run;
}

#include "line/children/unit_children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends moved above lowest, so that the child's dup2 onto its fixed
// descriptors never meets one of them already there (dup2 onto itself would
// keep its close-on-exec).
bool MoveAbove(int (&ends)[2], int lowest) {
  for (int& end : ends) {
    if (end > lowest) continue;
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, lowest + 1);
    ::close(end);
    end = moved;
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  CloseFd(ends[0]);
  CloseFd(ends[1]);
  return false;
}

bool PipeAbove(int (&ends)[2], int lowest) {
  return ::pipe2(ends, O_CLOEXEC) == 0 && MoveAbove(ends, lowest);
}

// A waiting child's input: a socket, so that a line sent to a child that
// has gone fails rather than raising SIGPIPE in the parent.
bool InputAbove(int (&ends)[2], int lowest) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 && MoveAbove(ends, lowest);
}

}  // namespace

UnitChildren::UnitChildren(Hooks hooks, Clock::duration silence)
    : m_hooks(std::move(hooks)), m_silence(silence) {}

UnitChildren::~UnitChildren() {
  for (Child& child : m_children) {
    if (child.running) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
    }
    for (int& fd : child.fds) CloseFd(fd);
    CloseFd(child.pidfd);
    CloseFd(child.input);
  }
}

std::size_t UnitChildren::Start(const std::string& executable, const std::string& name,
                                const std::vector<std::string>& arguments) {
  return Launch(executable, name, arguments, false);
}

std::size_t UnitChildren::StartWaiting(const std::string& executable, const std::string& name,
                                       const std::vector<std::string>& arguments) {
  return Launch(executable, name, arguments, true);
}

std::size_t UnitChildren::Launch(const std::string& executable, const std::string& name,
                                 const std::vector<std::string>& arguments, bool waiting) {
  const std::size_t index = m_children.size();
  m_children.emplace_back();
  Child& child = m_children.back();
  child.started = Clock::now();
  child.lastHeard = child.started;

  int pipes[STREAMS][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int input[2] = {-1, -1};
  bool piped = !waiting || InputAbove(input, EVENTS_FD);
  for (auto& ends : pipes) piped = piped && PipeAbove(ends, EVENTS_FD);
  if (!piped) {
    for (auto& ends : pipes) {
      CloseFd(ends[0]);
      CloseFd(ends[1]);
    }
    CloseFd(input[0]);
    CloseFd(input[1]);
    End(index, ChildEnd{});
    return index;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (waiting) {
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipes[OUT][1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[ERR][1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[EVENTS][1], EVENTS_FD);
  // A parent that takes its signals from a descriptor holds them back; a
  // child starts with none held back, so that it can be stopped as a run is.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (auto& ends : pipes) CloseFd(ends[1]);
  CloseFd(input[1]);
  if (failed != 0) {
    for (auto& ends : pipes) CloseFd(ends[0]);
    CloseFd(input[0]);
    End(index, ChildEnd{});
    return index;
  }
  Child& started = m_children[index];
  started.pid = pid;
  started.input = input[0];
  started.waiting = waiting;
  for (int stream = 0; stream < STREAMS; ++stream) started.fds[stream] = pipes[stream][0];
  started.running = true;
  for (const int fd : started.fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Where the kernel has none (before 5.3), the next look reaps it.
  started.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return index;
}

bool UnitChildren::Hand(std::size_t index, std::string_view line) {
  Child& child = m_children.at(index);
  if (!child.running || !child.waiting) return false;
  // Far below the socket's buffer: all of it goes, or the child has gone.
  ssize_t sent = -1;
  do {
    sent = ::send(child.input, line.data(), line.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(line.size())) {
    // Gone, or going: it stays a waiting one, never counted as running, and
    // is reaped as such.
    CloseFd(child.input);
    return false;
  }
  EndInput(child);
  child.started = child.lastHeard;
  return true;
}

void UnitChildren::EndInput(Child& child) {
  CloseFd(child.input);
  child.waiting = false;
  child.lastHeard = Clock::now();
}

std::size_t UnitChildren::Running() const {
  std::size_t running = 0;
  for (const Child& child : m_children) running += child.running && !child.waiting ? 1 : 0;
  return running;
}

void UnitChildren::Pump(std::chrono::milliseconds wait, std::span<const int> wakers) {
  std::vector<pollfd> fds;
  std::vector<std::pair<std::size_t, int>> owners;
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    const Child& child = m_children[i];
    bool streams = false;
    for (int stream = 0; stream < STREAMS; ++stream) {
      if (child.fds[stream] < 0) continue;
      fds.push_back({child.fds[stream], POLLIN, 0});
      owners.emplace_back(i, stream);
      streams = true;
    }
    // Its end is waited for once its streams are read to their end.
    if (!streams && child.running && child.pidfd >= 0) {
      fds.push_back({child.pidfd, POLLIN, 0});
      owners.emplace_back(i, STREAMS);
    }
  }
  const std::size_t children = fds.size();
  for (const int waker : wakers) fds.push_back({waker, POLLIN, 0});
  // A signal cuts the wait short (poll is never restarted), and the caller
  // looks at it next, as at a readable waker.
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  if (ready > 0) {
    for (std::size_t f = 0; f < children; ++f) {
      if (fds[f].revents != 0 && owners[f].second < STREAMS) Read(owners[f].first, owners[f].second);
    }
  }
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    Child& child = m_children[i];
    if (!child.running) continue;
    if (!child.hung && !child.waiting && now - child.lastHeard > m_silence) {
      child.hung = true;
      ::kill(child.pid, SIGKILL);
    }
    Reap(i);
  }
}

void UnitChildren::Signal(int signal, Clock::duration grace) {
  const Clock::time_point now = Clock::now();
  for (Child& child : m_children) {
    if (!child.running) continue;
    if (child.waiting) {
      EndInput(child);
      continue;
    }
    ::kill(child.pid, signal);
    child.lastHeard = now;
  }
  m_silence = grace;
}

void UnitChildren::Read(std::size_t index, int stream) {
  Child& child = m_children[index];
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(child.fds[stream], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) break;
    child.lastHeard = Clock::now();
    child.lines[stream].Feed({buffer, static_cast<std::size_t>(got)},
                             [&](std::string_view line) { HandOn(index, stream, line); });
  }
  // Its end: a line left without its end is still a line.
  if (const std::string rest = child.lines[stream].TakeRest(); !rest.empty()) HandOn(index, stream, rest);
  CloseFd(child.fds[stream]);
}

void UnitChildren::HandOn(std::size_t index, int stream, std::string_view line) {
  if (stream == EVENTS) {
    if (m_hooks.event) m_hooks.event(index, line);
  } else if (m_hooks.line) {
    m_hooks.line(index, line, stream == ERR);
  }
}

void UnitChildren::Reap(std::size_t index) {
  Child& child = m_children[index];
  int status = 0;
  // Its output is read to the end first, so that its last lines come before
  // its end.
  for (const int fd : child.fds) {
    if (fd >= 0) return;
  }
  if (::waitpid(child.pid, &status, WNOHANG) != child.pid) return;
  ChildEnd end;
  end.took = Clock::now() - child.started;
  if (child.hung) {
    end.how = ChildEnd::How::Hung;
  } else if (WIFEXITED(status)) {
    end.how = ChildEnd::How::Exited;
    end.status = WEXITSTATUS(status);
  } else {
    end.how = ChildEnd::How::Crashed;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  child.running = false;
  CloseFd(child.pidfd);
  CloseFd(child.input);
  End(index, end);
}

void UnitChildren::End(std::size_t index, ChildEnd end) {
  if (m_hooks.ended) m_hooks.ended(index, end);
}

/*
 * Starts the lock holder program with its standard input and output on pipes and reads the one
 * line it answers. The open write end of the input pipe keeps the child alive, and closing it is
 * the signal to let go. Reaping then waits for the exit, so the lock is gone when LetGo or Kill
 * returns.
 */
#include "tests/hid/unit_lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

UnitLockHolder::UnitLockHolder(const std::string& lockDirectory, const std::string& node,
                               const std::string& usbPort) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would stop
  // that input from ever ending. The dup2 copies do not carry the flag.
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  std::vector<std::string> arguments = {KELVOX_UNIT_LOCK_HOLDER_EXE, lockDirectory, node};
  if (!usbPort.empty()) arguments.push_back(usbPort);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  m_toChild = input[1];

  // Its one line, within 10 s.
  pollfd ready{output[0], POLLIN, 0};
  char byte = 0;
  while (m_pid > 0 && ::poll(&ready, 1, 10000) == 1 && ::read(output[0], &byte, 1) == 1 && byte != '\n') {
    m_said += byte;
  }
  ::close(output[0]);
}

UnitLockHolder::~UnitLockHolder() {
  LetGo();
}

void UnitLockHolder::LetGo() {
  // Close before reaping: the child exits only once its input ends, so waiting first would hang.
  if (m_toChild >= 0) {
    ::close(m_toChild);
    m_toChild = -1;
  }
  Reap();
}

void UnitLockHolder::Kill() {
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
  Reap();
}

void UnitLockHolder::Reap() {
  // Makes a second call harmless, as when the destructor runs after Kill.
  if (m_pid <= 0) return;
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

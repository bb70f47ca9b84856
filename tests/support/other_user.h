#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// nobody, the user tests act as when a step must be another user's: a
// local user of a shared bench PC with no access to anything of root's.
inline constexpr uid_t OTHER_UID = 65534;
inline constexpr gid_t OTHER_GID = 65534;

// Runs step in a forked child as that user; true when it returned true.
// Needs root; the child does only system calls and exits at once.
inline bool AsOtherUser(const std::function<bool()>& step) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool done =
        ::setgroups(0, nullptr) == 0 && ::setgid(OTHER_GID) == 0 && ::setuid(OTHER_UID) == 0 && step();
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

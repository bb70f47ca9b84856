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

// A process of that user that keeps what step opened or locked until the
// object goes: forked as AsOtherUser, it says whether step returned true and
// then waits for its parent to let it go.
class OtherUserProcess {
 public:
  explicit OtherUserProcess(const std::function<bool()>& step) {
    int toChild[2];
    int toParent[2];
    if (::pipe(toChild) != 0) return;
    if (::pipe(toParent) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      const char done =
          ::setgroups(0, nullptr) == 0 && ::setgid(OTHER_GID) == 0 && ::setuid(OTHER_UID) == 0 && step()
              ? 'y'
              : 'n';
      if (::write(toParent[1], &done, 1) == 1) {
        char byte = 0;
        while (::read(toChild[0], &byte, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    m_toChild = toChild[1];
    char said = 'n';
    m_done = m_pid > 0 && ::read(toParent[0], &said, 1) == 1 && said == 'y';
    ::close(toParent[0]);
  }
  ~OtherUserProcess() {
    if (m_toChild >= 0) ::close(m_toChild);
    int status = 0;
    if (m_pid > 0) ::waitpid(m_pid, &status, 0);
  }
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  bool Done() const { return m_done; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_toChild = -1;
  bool m_done = false;
};

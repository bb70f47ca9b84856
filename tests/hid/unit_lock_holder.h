#pragma once
#include <sys/types.h>

#include <string>

// A second process (unit_lock_holder) that takes a unit's lock and keeps it
// until it is let go or killed; for showing what a second opener meets.
class UnitLockHolder {
 public:
  // Waits (at most 10 s) until the process has the lock or was refused it.
  UnitLockHolder(const std::string& lockDirectory, const std::string& node, const std::string& usbPort = {});
  ~UnitLockHolder();  // lets go
  UnitLockHolder(const UnitLockHolder&) = delete;
  UnitLockHolder& operator=(const UnitLockHolder&) = delete;

  bool Held() const { return m_said == "held"; }
  // What the process said: "held", or "refused: WHY".
  const std::string& Said() const { return m_said; }
  pid_t Pid() const { return m_pid; }

  // Ends its standard input, so that it lets go and exits; waits for it.
  void LetGo();
  // SIGKILL: the process ends without a word, its lock files left behind.
  void Kill();

 private:
  void Reap();

  pid_t m_pid = -1;
  int m_toChild = -1;
  std::string m_said;
};

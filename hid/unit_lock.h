#pragma once
#include <sys/types.h>

#include <string>

// Why a unit's hold could not be had.
struct UnitLockRefusal {
  bool busy = false;     // another process holds it; else a fault of the system
  std::string unitName;  // the USB port path, or the node where there is none
  pid_t holderPid = 0;   // the holding process; 0 when it cannot be told
  std::string error;     // the system's reason, when not busy
  // "the unit on PORT is being updated by process PID", or why it failed.
  std::string Describe() const;
};

// One process's exclusive hold of one unit, from its open to its verdict, so
// that no second tool drives it at the same time. Two flock(2) locks make it:
// first a lock file named after the unit's USB port path (a node name the
// kernel hands to the next unit plugged in cannot fool it; a unit with no USB
// port, such as a uhid one, names it after its node), then the hidraw node
// itself, on a descriptor of its own. The kernel drops both when the holder
// ends, however it ends; the files stay, and the PID written in the lock file
// is only informative.
class UnitLock {
 public:
  UnitLock() = default;  // holds nothing
  ~UnitLock();
  UnitLock(UnitLock&& other) noexcept;
  UnitLock& operator=(UnitLock&& other) noexcept;
  UnitLock(const UnitLock&) = delete;
  UnitLock& operator=(const UnitLock&) = delete;

  // Takes the hold of the unit at node (its USB port path usbPort, empty
  // when it has none), with its lock file in lockDirectory. Never waits: a
  // hold that another process has is refused at once, and lock stays empty.
  static bool Take(const std::string& lockDirectory, const std::string& node, const std::string& usbPort,
                   UnitLock& lock, UnitLockRefusal& refusal);

  bool Holds() const;
  // Drops the node's lock, then the port's; the lock file stays.
  void Release();

 private:
  int m_fileFd = -1;
  int m_nodeFd = -1;
};

// The lock file's name for a unit: "kelvox-unit-port-1-2.3.lock", or for a
// unit with no port "kelvox-unit-node-dev-hidraw3.lock".
std::string UnitLockFileName(const std::string& node, const std::string& usbPort);

// Where the lock files live: /run/lock (world-writable, sticky, cleared at
// boot), else $XDG_RUNTIME_DIR (this user's own), else /tmp, the first that
// this process may write into.
std::string UnitLockDirectory();

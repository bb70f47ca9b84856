#pragma once
#include <sys/types.h>

#include <string>

// Why a unit's hold could not be had.
struct UnitLockRefusal {
  bool busy = false;     // another process holds it; else a fault of the system
  std::string unitName;  // the USB port path, or the node where there is none
  pid_t holderPid = 0;   // the holding process; 0 when it cannot be told
  uid_t holderUid = 0;   // its user, when holderPid is known
  std::string lock;      // what it holds: the node, or the port's lock file
  std::string error;     // the system's reason, when not busy
  // "the unit on PORT is being updated by process PID", naming the user and
  // the lock when the holder is not this user's own; or why it failed.
  std::string Describe() const;
};

// One process's exclusive hold of one unit, from its open to its verdict, so
// that no second tool drives it at the same time. Two flock(2) locks make it,
// each on something only the unit's users can open, so that no one else can
// take or block it: the hidraw node itself, on a descriptor of its own, and,
// for a unit on a USB port, a lock file named after the port (a node name
// the kernel hands to the next unit plugged in cannot fool it) in a folder
// that only root and the unit's users may enter (UnitLockDirectory). The
// kernel drops both when the holder ends, however it ends. Nothing is ever
// written into a lock file, and none is removed (removing one could race the
// next holder).
class UnitLock {
 public:
  UnitLock() = default;  // holds nothing
  ~UnitLock();
  UnitLock(UnitLock&& other) noexcept;
  UnitLock& operator=(UnitLock&& other) noexcept;
  UnitLock(const UnitLock&) = delete;
  UnitLock& operator=(const UnitLock&) = delete;

  // Takes the hold of the unit at node (its USB port path usbPort, empty
  // when it has none), with the port's lock file in lockDirectory. Never
  // waits: a hold that another process has is refused at once, and lock
  // stays empty. Where the folder is not there, is open to every user, or
  // this user may not enter it, the node's lock alone holds the unit.
  static bool Take(const std::string& lockDirectory, const std::string& node, const std::string& usbPort,
                   UnitLock& lock, UnitLockRefusal& refusal);

  bool Holds() const;
  // Drops the port's lock, then the node's; the lock file stays.
  void Release();

 private:
  int m_nodeFd = -1;
  int m_fileFd = -1;  // -1 where the port is not locked
};

// The lock file's name for a unit's USB port: "kelvox-unit-port-1-2.3.lock".
std::string UnitLockFileName(const std::string& usbPort);

// The folder of the port locks, the same for every process whatever its
// environment: the one the package makes at boot for root and the unit's
// users (KELVOX_LOCK_DIR, /run/kelvox-updater). Where it is missing (a run
// from the build tree), every process holds its unit by the node alone.
std::string UnitLockDirectory();
